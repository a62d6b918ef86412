// A web terminal's caller, played by Node's ws library: the same steps and
// output as ws_client.py.
//
//   node ws_client.mjs PORT SCENARIO
import WebSocket from "ws";

const TAIL = Buffer.from("finished downloading.\r\n\x1b[0m\r\n", "latin1");
const LIMIT_MS = 120000;

function play(port, scenario) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`, { handshakeTimeout: LIMIT_MS });
    let stage = "screens";
    let messages = 0;
    // Each step has its own limit, so a step that never comes is named well
    // before the test stops the client.
    let timer;
    const step = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        reject(new Error(`nothing for ${LIMIT_MS / 1000} s while waiting for ${stage} ` +
                         `(${messages} messages so far)`));
      }, LIMIT_MS);
    };
    step();
    const done = (err) => {
      clearTimeout(timer);
      if (err) reject(err);
      else resolve();
    };
    ws.on("error", done);
    ws.on("pong", (data) => {
      step();
      if (data.toString() !== "drovlin") return done(new Error("a pong with other data"));
      console.log("pong");
      ws.send(Buffer.from([0x1b]));
    });
    ws.on("close", (code) => {
      if (stage === "closing") {
        console.log("closed", code);
        done();
      } else if (stage !== "finished") {
        done(new Error(`closed with ${code} while waiting for ${stage}`));
      }
    });
    ws.on("message", (data, isBinary) => {
      const buf = Buffer.isBuffer(data) ? data : Buffer.concat(data);
      messages++;
      step();
      if (stage === "screens") {
        if (!isBinary) return done(new Error("a text message arrived"));
        console.log("message", buf.toString("hex"));
        if (!buf.subarray(buf.length - TAIL.length).equals(TAIL)) return;
        stage = "after";
        if (scenario === "close") {
          stage = "closing";
          ws.close();
        } else if (scenario === "esc") {
          ws.send("abc");
          ws.ping("drovlin");
        } else if (scenario === "ctrlx") {
          ws.send("ab\x18cd");
        } else if (scenario === "ctrlc") {
          ws.send("\x03");
        } else {
          done(new Error("unknown scenario " + scenario));
        }
      } else if (stage === "after") {
        console.log("after", isBinary ? buf.toString("hex") : "text");
        stage = "finished";
        ws.terminate();
        done();
      }
    });
  });
}

if (process.argv.length !== 4) {
  console.error("usage: node ws_client.mjs PORT SCENARIO");
  process.exit(2);
}
play(Number(process.argv[2]), process.argv[3]).then(
  () => process.exit(0),
  (err) => {
    console.error(`ws_client.mjs: ${err.message}`);
    process.exit(1);
  },
);
