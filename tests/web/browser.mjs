// A caller's browser: Playwright drives Debian's Chromium, headless. Three
// scenarios, each reporting tab-separated lines on standard output:
//
//   node browser.mjs journey TERMINAL_URL OUT_DIR [LAST_TEXT]
//     Opens the web terminal page, waits for the door's result screen (until
//     the terminal shows LAST_TEXT, "finished downloading." unless given), takes
//     the public address from the terminal's text (the download directory's,
//     or its index.html's in an object store), opens it, downloads every
//     file the page links for download (the archive and the checksum file
//     too, when it has them), in the page's order, into OUT_DIR/download-N, then
//     presses ESC in the terminal and waits for the node's line after the
//     door. Writes OUT_DIR/screen.txt and OUT_DIR/after.txt (the terminal's
//     text) and the screenshots OUT_DIR/terminal.png and OUT_DIR/index.png.
//
//   node browser.mjs index PAGE_URL OUT_DIR
//     Opens an index page, writes its HTML to OUT_DIR/page.html, clicks every
//     link and reports each dialog, each request and where the page is after
//     each click.
//
//   node browser.mjs look PAGE_URL OUT_DIR VIEW...
//     Opens a page and, for each VIEW (WIDTHxHEIGHT-light or -dark: the window
//     and the colour scheme the browser prefers), runs axe-core on it and
//     reports what axe found, the page's width against the window's and its
//     colours, and takes the screenshot OUT_DIR/VIEW.png. Writes the page's
//     HTML to OUT_DIR/page.html and reports each request.
import { chromium } from "playwright-core";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const LIMIT_MS = 120000;
const AXE = join(dirname(fileURLToPath(import.meta.url)), "node_modules/axe-core/axe.min.js");

function report(...fields) {
  console.log(fields.join("\t"));
}

async function launch() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, timeout: LIMIT_MS });
}

const screenText = (page) => page.evaluate(() => window.screenText());

// The terminal's text once it shows `text`; an error with what it shows when
// the connection closes first or the time runs out.
async function waitForText(page, text) {
  let cause;
  await page
    .waitForFunction((t) => window.screenText().includes(t) || window.connection === "closed",
                     text, { timeout: LIMIT_MS, polling: 100 })
    .catch((err) => { cause = err; });
  const screen = await screenText(page);
  if (!screen.includes(text))
    throw new Error(`the terminal never showed "${text}"; it shows:\n${screen}`, { cause });
  return screen;
}

// Every download link of an index page, as written and as the browser
// resolves it; a template's link left without an address (the archive's
// without -zip) is hidden and no download.
const DOWNLOADS = 'a[download]:not([href=""])';
async function links(page) {
  return page.$$eval(DOWNLOADS, (as) =>
    as.map((a) => ({
      href: a.getAttribute("href"),
      download: a.getAttribute("download"),
      text: a.textContent,
      resolved: a.href,
    })),
  );
}

async function journey(terminalUrl, outDir, lastText = "finished downloading.") {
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
    const screen = await waitForText(terminal, lastText);
    writeFileSync(join(outDir, "screen.txt"), screen);
    await terminal.locator("#terminal").screenshot({ path: join(outDir, "terminal.png") });

    const address = screen.match(/https?:\/\/\S+\/webfiles\/\S+\/(index\.html)?/);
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
        index.locator(DOWNLOADS).nth(i).click(),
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
        page.locator(DOWNLOADS).nth(i).click(),
      ]);
      report("link", l.text, l.href, l.download, l.resolved, download.suggestedFilename(),
             download.url(), page.url());
    }
  } finally {
    await browser.close();
  }
}

// axe-core's findings of one kind ("violation" or "review"), one line a rule:
// its id, impact, how many elements, what it asks for, the elements and why
// the first one fails.
function reportAxe(kind, view, results) {
  for (const r of results) {
    const why = (r.nodes[0]?.failureSummary ?? "")
      .replace(/:\s*\n\s*/g, ": ")
      .replace(/\s*\n\s*/g, "; ");
    report(kind, view, r.id, r.impact ?? "", r.nodes.length, r.help,
           r.nodes.map((n) => n.target.join(" ")).join(" | "), why);
  }
}

async function look(pageUrl, outDir, views) {
  const browser = await launch();
  try {
    const context = await browser.newContext();
    context.setDefaultTimeout(LIMIT_MS);
    context.on("request", (r) => report("request", r.url()));
    const page = await context.newPage();
    const response = await page.goto(pageUrl);
    writeFileSync(join(outDir, "page.html"), await response.text());
    await page.addScriptTag({ path: AXE });
    for (const view of views) {
      const [, width, height, colorScheme] = view.match(/^(\d+)x(\d+)-(light|dark)$/) ?? [];
      if (!colorScheme) throw new Error(`not a view: ${view}`);
      await page.setViewportSize({ width: Number(width), height: Number(height) });
      await page.emulateMedia({ colorScheme });
      const axe = await page.evaluate(async () => {
        const r = await window.axe.run(document);
        const brief = (list) =>
          list.map((x) => ({
            id: x.id,
            impact: x.impact,
            help: x.help,
            nodes: x.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })),
          }));
        return {
          version: r.testEngine.version,
          passes: r.passes.length,
          violations: brief(r.violations),
          incomplete: brief(r.incomplete),
        };
      });
      report("axe", view, axe.version, axe.passes, axe.violations.length, axe.incomplete.length);
      reportAxe("violation", view, axe.violations);
      reportAxe("review", view, axe.incomplete);
      const layout = await page.evaluate(() => {
        const body = getComputedStyle(document.body);
        return [document.documentElement.scrollWidth, window.innerWidth, body.backgroundColor,
                body.color];
      });
      report("layout", view, ...layout);
      await page.screenshot({ path: join(outDir, `${view}.png`), fullPage: true });
    }
  } finally {
    await browser.close();
  }
}

const [scenario, url, outDir, ...rest] = process.argv.slice(2);
const run = { journey, index: indexPage, look }[scenario];
if (!run || !url || !outDir || (scenario === "look" && rest.length === 0)) {
  console.error("usage: node browser.mjs journey|index|look URL OUT_DIR [LAST_TEXT|VIEW...]");
  process.exit(2);
}
const extra = { journey: rest.slice(0, 1), index: [], look: [rest] }[scenario];
run(url, outDir, ...extra).then(
  () => process.exit(0),
  (err) => {
    console.error(`browser: ${err.stack ?? err}`);
    process.exit(1);
  },
);
