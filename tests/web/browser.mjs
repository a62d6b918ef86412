// A caller's browser: Playwright drives Debian's Chromium, headless. Two
// scenarios, each reporting tab-separated lines on standard output:
//
//   node browser.mjs journey TERMINAL_URL OUT_DIR
//     Opens the web terminal page, waits for the door's result screen, takes
//     the public address from the terminal's text, opens it, downloads every
//     linked file through the page's links into OUT_DIR/download-N, then
//     presses ESC in the terminal and waits for the node's line after the
//     door. Writes OUT_DIR/screen.txt and OUT_DIR/after.txt (the terminal's
//     text) and the screenshots OUT_DIR/terminal.png and OUT_DIR/index.png.
//
//   node browser.mjs index PAGE_URL OUT_DIR
//     Opens an index page, writes its HTML to OUT_DIR/page.html, clicks every
//     link and reports each dialog, each request and where the page is after
//     each click.
import { chromium } from "playwright-core";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const LIMIT_MS = 120000;

function report(...fields) {
  console.log(fields.join("\t"));
}

async function launch() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, timeout: LIMIT_MS });
}

const screenText = (page) => page.evaluate(() => window.screenText());

async function waitForText(page, text) {
  await page.waitForFunction((t) => window.screenText().includes(t), text, {
    timeout: LIMIT_MS,
    polling: 100,
  });
  return screenText(page);
}

// Every link of an index page, as written and as the browser resolves it.
async function links(page) {
  return page.$$eval("ul a", (as) =>
    as.map((a) => ({
      href: a.getAttribute("href"),
      download: a.getAttribute("download"),
      text: a.textContent,
      resolved: a.href,
    })),
  );
}

async function journey(terminalUrl, outDir) {
  const browser = await launch();
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    context.setDefaultTimeout(LIMIT_MS);
    const terminal = await context.newPage();
    terminal.on("dialog", (d) => {
      report("dialog", d.message());
      d.dismiss();
    });
    await terminal.goto(terminalUrl);
    const screen = await waitForText(terminal, "finished downloading.");
    writeFileSync(join(outDir, "screen.txt"), screen);
    await terminal.locator("#terminal").screenshot({ path: join(outDir, "terminal.png") });

    const address = screen.match(/https?:\/\/\S+\/webfiles\/\S+\//);
    if (!address) throw new Error("no address on the terminal");
    report("address", address[0]);

    const index = await context.newPage();
    const response = await index.goto(address[0]);
    report("status", response.status());
    report("title", await index.title());
    report("heading", await index.locator("h1").textContent());
    await index.screenshot({ path: join(outDir, "index.png"), fullPage: true });
    const found = await links(index);
    for (let i = 0; i < found.length; i++) {
      const [download] = await Promise.all([
        index.waitForEvent("download"),
        index.locator("ul a").nth(i).click(),
      ]);
      const saved = join(outDir, `download-${i}`);
      await download.saveAs(saved);
      report("link", i, found[i].text, download.suggestedFilename(), download.url(),
             (await download.failure()) ?? "ok");
    }

    await terminal.bringToFront();
    await terminal.locator("#terminal").click();
    await terminal.keyboard.press("Escape");
    const after = await waitForText(terminal, "back at the BBS");
    writeFileSync(join(outDir, "after.txt"), after);
    report("connection", await terminal.evaluate(() => window.connection));
  } finally {
    await browser.close();
  }
}

async function indexPage(pageUrl, outDir) {
  const browser = await launch();
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    context.setDefaultTimeout(LIMIT_MS);
    context.on("request", (r) => report("request", r.url()));
    const page = await context.newPage();
    page.on("dialog", (d) => {
      report("dialog", d.type(), d.message());
      d.dismiss();
    });
    const response = await page.goto(pageUrl);
    writeFileSync(join(outDir, "page.html"), await response.text());
    const found = await links(page);
    for (let i = 0; i < found.length; i++) {
      const l = found[i];
      const [download] = await Promise.all([
        page.waitForEvent("download"),
        page.locator("ul a").nth(i).click(),
      ]);
      report("link", l.text, l.href, l.download, l.resolved, download.suggestedFilename(),
             download.url(), page.url());
    }
  } finally {
    await browser.close();
  }
}

const [scenario, url, outDir] = process.argv.slice(2);
const run = { journey, index: indexPage }[scenario];
if (!run || !url || !outDir) {
  console.error("usage: node browser.mjs journey|index URL OUT_DIR");
  process.exit(2);
}
run(url, outDir).then(
  () => process.exit(0),
  (err) => {
    console.error(`browser: ${err.stack ?? err}`);
    process.exit(1);
  },
);
