// The pages in headless Chromium against the program's development HTTP bridge.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { SOURCE, startServer, startBrowser, api, shot, tempDir } = require('./harness');

const SHARED = process.env.KV_SHARED_DIR || path.resolve(SOURCE, '..', 'shared');

let server, context;

test.before(async () => {
  // the opened sample's copy and its exports live beside it in out/开发样本
  for (const f of ['传动轴.pdf', '传动轴_气泡图.pdf']) fs.rmSync(path.join(SOURCE, 'out', '开发样本', f), { force: true });
  for (const f of fs.existsSync(path.join(SOURCE, 'out', '开发样本')) ? fs.readdirSync(path.join(SOURCE, 'out', '开发样本')) : [])
    if (f.startsWith('传动轴_')) fs.rmSync(path.join(SOURCE, 'out', '开发样本', f), { force: true });
  server = await startServer();
  context = await startBrowser();
});

test.after(async () => {
  if (context) await context.close();
  if (server) server.stop();
});

async function freshPage() {
  const page = await context.newPage();
  page.on('dialog', (d) => d.dismiss());
  await page.goto(server.url);
  return page;
}

// Waits for the screen the page starts on: the samples listed, or the drawing that is open.
async function started(page) {
  await page.waitForFunction(() => document.querySelector('#samples li') || !document.getElementById('work').hidden,
    null, { timeout: 60000 });
}

// Opens a drawing through the page and waits for its table.
async function openSample(page, name) {
  await started(page);
  if (await page.locator('#work:not([hidden])').count()) await page.locator('#btn-open-other').click();
  const opened = page.waitForResponse((r) => r.url().endsWith('/api/open'), { timeout: 120000 });
  await page.locator('#samples li', { hasText: name }).click();
  await opened;
  await page.waitForSelector('#work:not([hidden]) #table tbody tr', { timeout: 30000 });
}

async function dialogButton(page, label) {
  await page.waitForSelector('#dialog:not([hidden])');
  await page.locator('#dialog-buttons button', { hasText: label }).click();
}

test('the general-tolerance choices are those of the configuration', async () => {
  const cfg = JSON.parse(fs.readFileSync(path.join(SOURCE, 'config', 'tolerances.json'), 'utf8'));
  const page = await freshPage();
  const choices = await page.evaluate(() => TOLERANCE_CHOICES);
  assert.deepStrictEqual(choices.standards, Object.keys(cfg.standards));
  for (const s of Object.values(cfg.standards)) assert.deepStrictEqual(choices.grades, Object.keys(s.linear.grades));
  const options = await page.$$eval('#tol-choice option', (os) => os.map((o) => o.textContent));
  assert.deepStrictEqual(options, ['自动', '不补', ...Object.keys(cfg.standards)]);
  await page.close();
});

test('road 1: the sample drawing, its balloons, edits and the export with the overwrite question', async () => {
  const page = await freshPage();
  await page.waitForSelector('#samples li');
  await shot(page, '01_start');
  await openSample(page, '传动轴.pdf');
  const state = (await api(server, 'state')).state;
  assert.strictEqual(await page.locator('#table tbody tr').count(), state.rows.length);
  assert.strictEqual(await page.locator('.balloon').count(), state.balloons.filter((b) => b.center).length);
  await page.waitForFunction(() => {
    const img = document.querySelector('.page img');
    return img && img.src.startsWith('data:image/png;base64,') && img.naturalWidth > 0;
  }, null, { timeout: 60000 });
  assert.match(await page.locator('#stats').textContent(), new RegExp('共 ' + state.rows.length + ' 项'));
  await shot(page, '02_workbench');

  // hovering a row lights its balloons
  const first = state.rows.find((r) => r.balloons.length);
  await page.locator(`#table tbody tr[data-cid="${first.id}"]`).hover();
  assert.ok(await page.locator(`.balloon.lit[data-cid="${first.id}"]`).count() >= 1);

  // an edit: one update per committed cell, the number as typed text
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/update')) sent.push(JSON.parse(r.postData())); });
  const usl = page.locator(`#table tbody tr[data-cid="${first.id}"] td[data-field="usl"]`);
  await usl.click();
  await page.keyboard.press('End');
  await page.keyboard.type('5');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement === document.body || !document.activeElement.isContentEditable);
  await page.waitForTimeout(300);
  assert.strictEqual(sent.length, 1);
  assert.strictEqual(typeof sent[0][2], 'string');
  const typed = Number((first.usl === null ? '' : String(first.usl)) + '5');
  assert.strictEqual((await api(server, 'state')).state.rows.find((r) => r.id === first.id).usl, typed);

  {
    const key = page.locator(`#table tbody tr[data-cid="${first.id}"] input[data-field="is_key"]`);
    await key.check();
    await page.waitForTimeout(300);
    assert.strictEqual(sent[sent.length - 1][2], true);  // flags go as JSON booleans
    // the header
    await page.locator('#header input[data-key="公司名称"]').fill('苏州精工机械有限公司');
    await page.locator('#header input[data-key="公司名称"]').press('Tab');
    await page.waitForTimeout(300);
    assert.strictEqual((await api(server, 'state')).state.header['公司名称'], '苏州精工机械有限公司');
    // drag a balloon
    const g = page.locator('.balloon').first();
    const gb = await g.boundingBox();
    const moved = page.waitForResponse((r) => r.url().endsWith('/api/move_balloon'));
    await page.mouse.move(gb.x + gb.width / 2, gb.y + gb.height / 2);
    await page.mouse.down();
    await page.mouse.move(gb.x + gb.width / 2 + 30, gb.y + gb.height / 2 + 20, { steps: 5 });
    await page.mouse.up();
    assert.strictEqual((await (await moved).json()).ok, true);
    // delete the last row, after the question
    const rows = (await api(server, 'state')).state.rows.length;
    await page.locator('#table tbody tr').last().locator('button', { hasText: '删除' }).click();
    await dialogButton(page, '删除');
    await page.waitForFunction((n) => document.querySelectorAll('#table tbody tr').length === n - 1, rows);
    // a missed dimension by a drawn rectangle
    const pb = await page.locator('.page').first().boundingBox();
    await page.mouse.click(pb.x + 100, pb.y + 100, { button: 'right' });
    await page.locator('#menu div', { hasText: '框选补漏' }).click();
    const added = page.waitForResponse((r) => r.url().endsWith('/api/add_region'));
    await page.mouse.move(pb.x + 60, pb.y + 60);
    await page.mouse.down();
    await page.mouse.move(pb.x + 160, pb.y + 120, { steps: 4 });
    await page.mouse.up();
    assert.strictEqual((await (await added).json()).ok, true);
    await page.locator('#btn-confirm-all').click();
    await page.waitForTimeout(300);
    assert.strictEqual((await api(server, 'state')).state.stats.unconfirmed, 0);
  }

  // export, then again: the overwrite question
  await page.locator('#btn-export').click();
  await page.waitForSelector('#dialog:not([hidden])');
  let text = await page.locator('#dialog-body').textContent();
  assert.match(text, /导出好了/);  // the drawing declares its general tolerance: no question
  assert.match(text, /传动轴_气泡图\.pdf/);
  await dialogButton(page, '好');
  await page.locator('#btn-export').click();
  await page.waitForSelector('#dialog:not([hidden])');
  text = await page.locator('#dialog-body').textContent();
  assert.match(text, /^已有 传动轴_气泡图\.pdf、传动轴_.+\.xlsx，覆盖吗？$/);
  await shot(page, '06_overwrite_question');
  await dialogButton(page, '覆盖');
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'));
  assert.ok(fs.existsSync(path.join(SOURCE, 'out', '开发样本', '传动轴_气泡图.pdf')));
  await dialogButton(page, '好');
  await page.close();
});

test('road 2: a drawing by path asks the tolerance question with the count of assumed rows', async () => {
  // a drawing that declares no general tolerance, in a project of its own: the tolerance
  // confirmed here stays out of the other tests' openings of the same drawing
  const drawing = sampleCopy('GB02_法兰盘.pdf', 'road 2');
  const page = await freshPage();
  await page.waitForFunction(() => !document.getElementById('start').hidden || !document.getElementById('work').hidden);
  if (await page.locator('#work:not([hidden])').count()) await page.locator('#btn-open-other').click();
  await page.locator('#open-path').fill(drawing);
  await page.locator('#btn-open-path').click();
  await page.waitForSelector('#work:not([hidden]) #table tbody tr', { timeout: 180000 });
  const state = (await api(server, 'state')).state;
  const assumed = state.rows.filter((r) => r.tol_assumed).length;
  await page.locator('#btn-export').click();
  await page.waitForSelector('#dialog:not([hidden])');
  const text = await page.locator('#dialog-body').textContent();
  assert.ok(assumed > 0, 'rows rest on the assumed general tolerance');
  assert.match(text, new RegExp('有 ' + assumed + ' 项没标公差'));
  await shot(page, '05_tolerance_question');
  await dialogButton(page, '按此确认');
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'), null,
    { timeout: 60000 });
  assert.strictEqual((await api(server, 'state')).state.rows.filter((r) => r.tol_assumed).length, 0);
  const written = fs.readdirSync(path.dirname(drawing));
  assert.ok(written.includes('GB02_法兰盘_气泡图.pdf'), written.join(', '));
  assert.ok(written.some((f) => /^GB02_法兰盘_.+\.xlsx$/.test(f)), written.join(', '));
  await dialogButton(page, '好');
  await page.close();
});

// A page with the sample open and the template box asking for the workbook's path, filled in.
async function templateBox(book) {
  const page = await freshPage();
  await openSample(page, '传动轴.pdf');
  await page.locator('#btn-templates').click();
  await page.locator('#btn-tpl-pick').click();
  await page.waitForSelector('#tpl-pathline:not([hidden])');
  await page.locator('#tpl-path').fill(book);
  return page;
}

test('road 3: a customer template mapped by clicks and stored', async () => {
  const book = path.join(SHARED, 'drawings', 'xlsx', '2.xlsx');
  const page = await templateBox(book);
  await page.locator('#btn-tpl-open').click();
  await page.waitForSelector('#tpl-editor:not([hidden]) #tpl-grid td');
  // map the drawing text and both limits by clicks: a field, then the first detail row's cell
  const view = await api(server, 'template_open', [book]);
  const cells = view.grid.cells;
  const headRow = cells.findIndex((line) => line.some((c) => c && /测试项目/.test(c.v))) + 1;
  assert.ok(headRow > 0, 'the workbook has its item heading');
  const colOf = (re) => cells[headRow - 1].findIndex((c) => c && re.test(c.v)) + 1;
  const letter = (n) => String.fromCharCode(64 + n);
  for (const [field, re] of [['raw', /测试项目/], ['usl', /^USL$/], ['lsl', /^LSL$/]]) {
    await page.locator(`#tpl-fields div[data-key="${field}"]`).click();
    await page.locator(`#tpl-grid td[data-coord="${letter(colOf(re))}${headRow + 1}"]`).click();
    assert.strictEqual(await page.locator(`#tpl-fields div[data-key="${field}"].done`).count(), 1);
  }
  await page.locator('#tpl-fields div[data-key="公司名称"]').click();
  await page.locator('#tpl-grid td[data-coord="B2"]').click();
  await page.locator('#tpl-name').fill('客户甲');
  await shot(page, '07_template_editor');
  await page.locator('#btn-tpl-save').click();
  await page.waitForFunction(() => document.querySelector('#tpl-stored').textContent.includes('客户甲'));
  const st = (await api(server, 'state')).state;
  assert.ok(st.templates.includes('客户甲'));
  assert.strictEqual(st.form, '客户甲');
  await page.locator('#btn-tpl-close').click();
  assert.strictEqual(await page.locator('#form-select').inputValue(), '客户甲');
  await page.locator('#btn-export').click();
  await page.waitForSelector('#dialog:not([hidden])', { timeout: 60000 });
  const text = await page.locator('#dialog-body').textContent();
  if (text.includes('覆盖吗')) await dialogButton(page, '覆盖');
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'), null,
    { timeout: 60000 });
  assert.ok(fs.existsSync(path.join(SOURCE, 'out', '开发样本', '传动轴_客户甲.xlsx')));
  await dialogButton(page, '好');
  await page.close();
});

test('road 4: progress polls, a refusal, and the update overlay', async () => {
  const page = await freshPage();
  const polls = [];
  let openDone = 0;
  await page.route('**/api/open', async (route) => {
    await new Promise((r) => setTimeout(r, 1000));
    await route.continue();
  });
  page.on('request', (r) => { if (r.url().endsWith('/api/progress')) polls.push(Date.now()); });
  page.on('requestfinished', (r) => { if (r.url().endsWith('/api/open')) openDone = Date.now(); });
  await openSample(page, '传动轴.pdf');
  await page.waitForTimeout(800);
  assert.ok(openDone > 0);
  assert.ok(polls.filter((p) => p < openDone).length >= 2, 'at least two polls while opening');
  assert.strictEqual(polls.filter((p) => p > openDone + 300).length, 0, 'no polls after the opening');

  // a value that is no number: the refusal is shown and the table stays
  const before = (await api(server, 'state')).state;
  const row = before.rows[0];
  const usl = page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="usl"]`);
  await usl.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('abc');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#toast:not([hidden])');
  assert.strictEqual(await page.locator('#toast').textContent(), '「abc」不是数字');
  await shot(page, '04_refusal');
  assert.deepStrictEqual((await api(server, 'state')).state.rows, before.rows);
  assert.strictEqual(await usl.textContent(), row.usl === null ? '' : String(row.usl));

  // the update overlay: a bar while downloading and unpacking, closed when staged
  const payloads = [
    { version: '0.9.0', notes: '<b>x</b>', status: 'downloading', progress: 0 },
    { version: '0.9.0', notes: '<b>x</b>', status: 'downloading', progress: 0.42 },
    { version: '0.9.0', notes: '<b>x</b>', status: 'unpacking', progress: 0.5 },
    { version: '0.9.0', notes: '<b>x</b>', status: 'failed', error: '<i>网断了</i>' },
    { version: '0.9.0', notes: '<b>x</b>', status: 'staged' },
    { version: '0.9.0', notes: '<b>x</b>', status: 'installing' },
  ];
  const seen = [];
  for (const p of payloads) {
    await page.evaluate((u) => window.updateState && updateState(u), p);
    seen.push(await page.evaluate(() => ({
      shown: !document.getElementById('update').hidden,
      notes: document.getElementById('update-notes').textContent,
      bold: document.querySelectorAll('#update b, #update i').length,
      text: document.getElementById('update-text').textContent,
    })));
    if (p.status === 'downloading' && p.progress) await shot(page, '08_update_overlay');
  }
  assert.deepStrictEqual(seen.map((s) => s.shown), [true, true, true, true, false, true]);
  for (const s of seen) { assert.strictEqual(s.bold, 0); }
  assert.strictEqual(seen[0].notes, '<b>x</b>');
  assert.strictEqual(seen[1].text, '正在下载 42%');
  assert.strictEqual(seen[3].text, '更新没成功：<i>网断了</i>');
  await page.close();
});

test('the title bar stays usable while the update overlay shows', async () => {
  // the desktop pages: hello says so, and the window actions the page asks for are recorded
  const page = await context.newPage();
  page.on('dialog', (d) => d.dismiss());
  const actions = [];
  await page.route('**/api/hello', (route) => route.fulfill({ contentType: 'application/json',
    body: JSON.stringify({ ok: true, desktop: true, version: '0.8.2', state: null }) }));
  await page.route('**/api/win', (route) => {
    actions.push(JSON.parse(route.request().postData())[0]);
    route.fulfill({ contentType: 'application/json', body: '{"ok": true}' });
  });
  await page.goto(server.url);
  await page.waitForSelector('#chrome:not([hidden])');
  await page.evaluate(() => updateState({ version: '0.9.0', notes: '', status: 'downloading', progress: 0.3 }));
  await page.waitForSelector('#update:not([hidden])');
  await shot(page, '09_update_overlay_desktop');
  // the buttons take the clicks (an element over them would make these time out)
  for (const id of ['#btn-min', '#btn-max', '#btn-close']) await page.locator(id).click({ timeout: 3000 });
  // a press on the bar moves the window
  const bar = await page.locator('#titlebar').boundingBox();
  await page.mouse.move(bar.x + 200, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForTimeout(200);
  assert.deepStrictEqual(actions, ['min', 'max', 'close', 'move']);
  // below the bar the overlay still covers the page
  assert.ok(await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('#update') !== null));
  assert.ok(await page.evaluate(() => document.elementFromPoint(20, 40).closest('#update') !== null));
  await page.close();
});

test('the zone and rectangle tools from the right-click menu', async () => {
  const page = await freshPage();
  await openSample(page, '传动轴.pdf');
  const box = await page.locator('.page').first().boundingBox();
  await page.mouse.click(box.x + 200, box.y + 200, { button: 'right' });
  await page.waitForSelector('#menu:not([hidden])');
  assert.deepStrictEqual(await page.$$eval('#menu div', (ds) => ds.map((d) => d.textContent)),
    ['框选补漏', '画气泡区域', '框选读字']);
  await page.locator('#menu div', { hasText: '画气泡区域' }).click();
  await page.mouse.move(box.x + 50, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 90, { steps: 4 });
  await shot(page, '03_rectangle_tool');
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/add_zone'));
  await page.mouse.up();
  const a = await (await answer).json();
  assert.strictEqual(a.ok, true, a.error);
  assert.strictEqual(await page.locator('#zones li').count(), 1);
  await page.close();
});

// ---- what an inspector runs into -----------------------------------------------------------

const VELQOR = process.env.KV_VELQOR || path.join(SOURCE, 'build', 'velqor');
const BUILT_SAMPLES = path.join(path.dirname(VELQOR), 'samples');

// A private copy of a drawing the build writes: its exports go beside it.
// A copy of a built sample drawing in a private folder; with a tag, its bytes are its own (a
// comment after the end), so that it has a project folder of its own.
function sampleCopy(name, tag) {
  const file = path.join(tempDir('copy'), name);
  fs.copyFileSync(path.join(BUILT_SAMPLES, name), file);
  if (tag) fs.appendFileSync(file, '\n% ' + tag + '\n');
  return file;
}

// Opens a drawing by its full path through the start page and waits for its table.
async function openByPath(page, file) {
  await started(page);
  if (await page.locator('#work:not([hidden])').count()) await page.locator('#btn-open-other').click();
  await page.locator('#open-path').fill(file);
  const opened = page.waitForResponse((r) => r.url().endsWith('/api/open'), { timeout: 180000 });
  await page.locator('#btn-open-path').click();
  assert.strictEqual((await (await opened).json()).ok, true);
  await page.waitForFunction((name) => !document.getElementById('work').hidden && document.title.startsWith(name),
    path.basename(file));
}

async function pictureShown(page) {
  await page.waitForFunction(() => {
    const img = document.querySelector('.page img');
    return img && img.src.startsWith('data:image/png;base64,') && img.naturalWidth > 0;
  }, null, { timeout: 60000 });
  return page.locator('.page img').first().getAttribute('src');
}

// Types into a table cell of row `cid` and commits it with Enter; resolves with the answer.
async function typeCell(page, cid, field, text) {
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/update'));
  await page.locator(`#table tbody tr[data-cid="${cid}"] td[data-field="${field}"]`).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  return (await answer).json();
}

// Types a limit into a cell of row `cid` and commits it, taking it when the page asks first;
// resolves with the answer of the edit.
async function typeLimit(page, cid, field, text) {
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/update'));
  await page.locator(`#table tbody tr[data-cid="${cid}"] td[data-field="${field}"]`).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  const asked = await Promise.race([answer.then(() => false),
    page.waitForSelector('#dialog:not([hidden])').then(() => true)]);
  if (asked) await dialogButton(page, field === 'usl' ? '就用这个上限' : '就用这个下限');
  return (await answer).json();
}

function rowOf(state, cid) { return state.rows.find((r) => r.id === cid); }

test('the form picked is the form exported, across an edit and the tolerance question', async () => {
  const drawing = sampleCopy('GB02_法兰盘.pdf');  // declares no general tolerance: the question comes
  const page = await freshPage();
  await openByPath(page, drawing);
  await page.locator('#form-select').selectOption('成品检验报告');
  const first = (await api(server, 'state')).state.rows[0];
  const ticked = page.waitForResponse((r) => r.url().endsWith('/api/update'));
  await page.locator(`#table tbody tr[data-cid="${first.id}"] input[data-field="confirmed"]`).check();
  await ticked;
  await page.waitForTimeout(300);
  assert.strictEqual(await page.locator('#form-select').inputValue(), '成品检验报告');

  await page.locator('#btn-export').click();
  await page.waitForSelector('#dialog:not([hidden])');
  assert.match(await page.locator('#dialog-body').textContent(), /没标公差/);
  await dialogButton(page, '按此确认');
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'), null,
    { timeout: 60000 });
  assert.match(await page.locator('#dialog-body').textContent(), /GB02_法兰盘_成品检验报告\.xlsx/);
  // the summary counts the plan's items, not the form's own fixed rows
  const items = (await api(server, 'state')).state.rows.filter((r) => r.label !== '').length;
  assert.ok(items > 8, 'two copies of the ten-row form');
  assert.match(await page.locator('#dialog-body').textContent(), new RegExp('成品检验报告共 ' + items + ' 项，'));
  // and what is still to be confirmed, as the table counts it
  const left = (await api(server, 'state')).state.stats.unconfirmed;
  assert.ok(left > 0);
  assert.match(await page.locator('#dialog-body').textContent(), new RegExp(left + ' 项还没确认'));
  const written = fs.readdirSync(path.dirname(drawing)).filter((f) => f.endsWith('.xlsx'));
  assert.deepStrictEqual(written, ['GB02_法兰盘_成品检验报告.xlsx']);
  await dialogButton(page, '好');
  assert.strictEqual(await page.locator('#form-select').inputValue(), '成品检验报告');
  await page.close();
});

test('an edit in a page whose drawing another page replaced is refused, and that page shows the new drawing', async () => {
  const a = await freshPage();
  await openSample(a, '传动轴.pdf');
  const shaft = await pictureShown(a);
  const b = await freshPage();
  await openByPath(b, sampleCopy('GB05_支架.pdf'));
  const before = (await api(server, 'state')).state;

  const row = await a.locator('#table tbody tr').nth(1).getAttribute('data-cid');
  const answer = await typeCell(a, row, 'remark', '甲页备注');
  assert.deepStrictEqual(answer, { ok: false, error: '图纸已经换了，请重新打开' });
  assert.deepStrictEqual((await api(server, 'state')).state.rows, before.rows);
  // the page reloads what is open now: its state and its picture
  await a.waitForFunction(() => document.title.startsWith('GB05_支架.pdf'));
  await a.waitForFunction((old) => {
    const img = document.querySelector('.page img');
    return img && img.src.startsWith('data:image/png;base64,') && img.src !== old;
  }, shaft, { timeout: 60000 });
  assert.strictEqual(await a.locator('#table tbody tr').count(), before.rows.length);
  assert.strictEqual(await a.locator('#toast').textContent(), '图纸已经换了，请重新打开');
  await a.close();
  await b.close();
});

test('blanks typed around a drawing text keep the limits typed by hand', async () => {
  const page = await freshPage();
  await openSample(page, '传动轴.pdf');
  const row = (await api(server, 'state')).state.rows.find((r) => r.category && r.text);
  // in an order the limits allow at every step
  const low = row.lsl !== null && row.lsl > 24.95;
  for (const [field, text] of low ? [['lsl', '24.90'], ['usl', '24.95']] : [['usl', '24.95'], ['lsl', '24.90']])
    assert.strictEqual((await typeLimit(page, row.id, field, text)).ok, true, field);
  const typed = rowOf((await api(server, 'state')).state, row.id);
  assert.deepStrictEqual([typed.usl, typed.lsl], [24.95, 24.9]);

  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/update')) sent.push(JSON.parse(r.postData())); });
  await page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="raw"]`).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' ');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(500);
  const kept = rowOf((await api(server, 'state')).state, row.id);
  assert.deepStrictEqual([kept.text, kept.usl, kept.lsl], [row.text, 24.95, 24.9]);
  assert.deepStrictEqual(sent, []);
  assert.strictEqual(await page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="raw"]`).textContent(),
    row.text);
  await page.close();
});

test('saving a template mapping under a stored name asks before replacing it', async () => {
  const page = await templateBox(path.join(SHARED, 'drawings', 'xlsx', '2.xlsx'));
  // maps the item text and both limits, and with `remark` the remark too, then saves as 客户丙
  async function mapAndSave(remark) {
    await page.locator('#btn-tpl-open').click();
    await page.waitForSelector('#tpl-editor:not([hidden]) #tpl-grid td[data-coord="A9"]');
    const fields = [['raw', 'A9'], ['usl', 'B9'], ['lsl', 'C9']].concat(remark ? [['note', 'D9']] : []);
    for (const [field, coord] of fields) {
      await page.locator(`#tpl-fields div[data-key="${field}"]`).click();
      await page.locator(`#tpl-grid td[data-coord="${coord}"]`).click();
    }
    await page.locator('#tpl-name').fill('客户丙');
    await page.locator('#btn-tpl-save').click();
  }
  await mapAndSave(true);
  await page.waitForFunction(() => document.querySelector('#tpl-stored').textContent.includes('客户丙'));
  assert.strictEqual((await api(server, 'template_edit', ['客户丙'])).mapping.detail.note, 'D');

  await mapAndSave(false);
  await page.waitForSelector('#dialog:not([hidden])', { timeout: 10000 });
  assert.match(await page.locator('#dialog-body').textContent(), /已有客户模板「客户丙」，替换吗？/);
  await dialogButton(page, '取消');
  assert.strictEqual((await api(server, 'template_edit', ['客户丙'])).mapping.detail.note, 'D');

  await page.locator('#btn-tpl-save').click();
  await dialogButton(page, '替换');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('已保存客户模板「客户丙」'));
  assert.strictEqual((await api(server, 'template_edit', ['客户丙'])).mapping.detail.note, undefined);
  await api(server, 'template_delete', ['客户丙']);
  await page.close();
});

test('a double click on 导出 exports once, the button busy until the export ends', async () => {
  const drawing = sampleCopy('GB03_底板.pdf');  // declares its general tolerance: no question
  const page = await freshPage();
  await openByPath(page, drawing);
  let exports = 0;
  await page.route('**/api/export_all', async (route) => {
    exports++;
    await new Promise((r) => setTimeout(r, 800));
    await route.continue();
  });
  await page.locator('#btn-export').dblclick();
  assert.strictEqual(await page.locator('#btn-export').isDisabled(), true);
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'), null,
    { timeout: 60000 });
  await page.waitForTimeout(1000);
  assert.strictEqual(exports, 1);
  assert.strictEqual(await page.locator('#dialog-body').textContent().then((t) => t.includes('覆盖吗')), false);
  assert.strictEqual(await page.locator('#btn-export').isDisabled(), false);
  await dialogButton(page, '好');
  await page.close();
});

// A text DXF of many short lines and a few dimension texts: big enough that its conversion
// spans several polls of the pages.
function bigDxf(lines) {
  const out = ['0', 'SECTION', '2', 'ENTITIES'];
  for (let i = 0; i < lines; i++) {
    const x = (i % 400) * 2.5, y = Math.floor(i / 400) * 2.5;
    out.push('0', 'LINE', '8', '0', '10', String(x), '20', String(y), '11', String(x + 2), '21', String(y + 1.5));
  }
  for (let i = 0; i < 200; i++)
    out.push('0', 'TEXT', '8', '0', '10', String((i % 20) * 50), '20', String(Math.floor(i / 20) * 50), '40', '2.5',
      '1', (10 + (i % 50)) + '±0.1');
  out.push('0', 'ENDSEC', '0', 'EOF');
  return out.join('\n') + '\n';
}

test('a DXF opening shows its progress, and a page loaded meanwhile shows that it waits', async () => {
  const dxf = path.join(tempDir('dxf'), '大图.dxf');
  fs.writeFileSync(dxf, bigDxf(300000));
  const page = await freshPage();
  await started(page);
  if (await page.locator('#work:not([hidden])').count()) await page.locator('#btn-open-other').click();
  // what the overlay shows, every time it changes while it is shown
  await page.evaluate(() => {
    window.shown = [];
    const box = document.getElementById('progress');
    new MutationObserver(() => {
      if (!box.hidden) window.shown.push([document.getElementById('progress-text').textContent,
        document.getElementById('progress-bar').style.width]);
    }).observe(box, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.locator('#open-path').fill(dxf);
  const opened = page.waitForResponse((r) => r.url().endsWith('/api/open'), { timeout: 180000 });
  await page.locator('#btn-open-path').click();
  await page.waitForFunction(() => window.shown.some(([text]) => text.includes('转换 DXF')), null, { timeout: 60000 });

  const other = await freshPage();  // answered at once, it waits for the opening to end
  await other.waitForSelector('#progress:not([hidden])', { timeout: 10000 });
  await shot(other, '09_waiting_page');

  assert.strictEqual((await (await opened).json()).ok, true);
  const shown = await page.evaluate(() => window.shown);
  // the conversion's own steps, with the bar above 0 % while it runs
  assert.ok(shown.some(([text, bar]) => /^转换 DXF · (转换图元|写 PDF)/.test(text) && parseInt(bar, 10) > 0),
    JSON.stringify(shown));
  await other.waitForFunction(() => document.title.startsWith('大图.dxf'), null, { timeout: 60000 });
  assert.strictEqual(await other.locator('#progress').isHidden(), true);
  await page.close();
  await other.close();
});

test('an error line goes when the next action succeeds; an info line stays', async () => {
  const page = await freshPage();
  await openSample(page, '传动轴.pdf');
  const rows = (await api(server, 'state')).state.rows;
  const row = rows[rows.length - 1];
  assert.strictEqual((await typeCell(page, row.id, 'usl', 'abc')).ok, false);
  await page.waitForSelector('#toast:not([hidden])');
  assert.strictEqual((await typeCell(page, row.id, 'remark', '复检')).ok, true);
  await page.waitForSelector('#toast[hidden]', { state: 'attached', timeout: 3000 });

  await page.locator('#btn-open-other').click();
  await page.locator('#open-path').fill(path.join(tempDir('missing'), '没有的图.pdf'));
  await page.locator('#btn-open-path').click();
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('找不到文件'));
  await page.locator('#samples li', { hasText: '传动轴.pdf' }).click();
  await page.waitForSelector('#work:not([hidden])');
  await page.waitForSelector('#toast[hidden]', { state: 'attached', timeout: 3000 });

  // a hint of a tool stays over the calls made meanwhile
  const pb = await page.locator('.page').first().boundingBox();
  await page.mouse.click(pb.x + 100, pb.y + 100, { button: 'right' });
  await page.locator('#menu div', { hasText: '框选补漏' }).click();
  assert.strictEqual((await typeCell(page, row.id, 'remark', '再复检')).ok, true);
  assert.strictEqual(await page.locator('#toast').isVisible(), true);
  await page.close();
});

test('a typed limit further from the nominal than the nominal itself is asked about first', async () => {
  const page = await freshPage();
  await openByPath(page, sampleCopy('GB01_输出轴.pdf'));
  const row = (await api(server, 'state')).state.rows.find((r) => r.nominal > 1);
  const shown = row.usl === null ? '' : String(row.usl);
  const cell = page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="usl"]`);
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/update')) sent.push(JSON.parse(r.postData())); });
  for (const far of ['1e308', String(-2 * row.nominal), '１e308']) {
    await cell.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type(far);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#dialog:not([hidden])');
    assert.match(await page.locator('#dialog-body').textContent(), /比公称尺寸本身还远/);
    await dialogButton(page, '改回原值');
    await page.waitForTimeout(200);
    assert.deepStrictEqual(sent, [], far);
    assert.strictEqual(await cell.textContent(), shown, far);
  }
  assert.strictEqual(rowOf((await api(server, 'state')).state, row.id).usl, row.usl);

  // asked and kept: it goes as typed
  await cell.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('1e308');
  await page.keyboard.press('Enter');
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/update'));
  await dialogButton(page, '就用这个上限');
  assert.strictEqual((await (await answer).json()).ok, true);
  assert.strictEqual(rowOf((await api(server, 'state')).state, row.id).usl, 1e308);
  // a limit near the nominal goes at once
  const near = String(row.nominal + 0.05);
  assert.strictEqual((await typeCell(page, row.id, 'usl', near)).ok, true);
  assert.strictEqual(await page.locator('#dialog').isHidden(), true);
  await page.close();
});

test('a path pasted with quotes opens its file; after a failed open the start page keeps what was typed', async () => {
  const page = await freshPage();
  await openSample(page, '传动轴.pdf');
  await page.locator('#btn-open-other').click();
  const missing = path.join(tempDir('missing'), '没有的图.pdf');
  await page.locator('#open-path').fill('"' + missing + '"');
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/open'));
  await page.locator('#btn-open-path').click();
  assert.deepStrictEqual(await (await answer).json(), { ok: false, error: '找不到文件：' + missing });
  await page.waitForTimeout(500);
  assert.strictEqual(await page.locator('#start').isVisible(), true);
  assert.strictEqual(await page.locator('#work').isVisible(), false);
  assert.strictEqual(await page.locator('#open-path').inputValue(), '"' + missing + '"');

  const drawing = sampleCopy('GB01_输出轴.pdf');
  await page.locator('#open-path').fill(' “' + drawing + '” ');
  await page.locator('#btn-open-path').click();
  await page.waitForFunction(() => document.title.startsWith('GB01_输出轴.pdf') && !document.getElementById('work').hidden,
    null, { timeout: 120000 });
  await page.close();
});

test('a cell or header field typed but not committed is saved before the window or the page goes', async () => {
  const page = await freshPage();
  await openSample(page, '传动轴.pdf');
  const row = (await api(server, 'state')).state.rows[0];
  const order = [];
  page.on('request', (r) => {
    const m = r.url().match(/\/api\/(update|set_header|win)$/);
    if (m) order.push(m[1]);
  });
  await page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="remark"]`).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('关窗前的备注');
  await page.evaluate(() => window.closeRequested());  // what the window runs when it is asked to close
  assert.deepStrictEqual(order, ['update', 'win']);
  assert.strictEqual(rowOf((await api(server, 'state')).state, row.id).remark, '关窗前的备注');

  await page.locator('#header input[data-key="材料"]').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('QT450-10');
  await page.close({ runBeforeUnload: true });
  let header = null;
  for (let i = 0; i < 50 && header !== 'QT450-10'; i++) {
    await new Promise((r) => setTimeout(r, 100));
    header = (await api(server, 'state')).state.header['材料'];
  }
  assert.strictEqual(header, 'QT450-10');
});

test('at 1366 px the table keeps its buttons, headings and categories on one line; nothing the page asks for is missing', async () => {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  const missing = [];
  page.on('response', (r) => { if (r.status() === 404) missing.push(r.url()); });
  await page.goto(server.url);
  await openByPath(page, sampleCopy('GB04_轴承座.pdf'));  // rows of many categories
  await pictureShown(page);
  await shot(page, '10_workbench_1366');
  assert.deepStrictEqual(missing, []);
  const wrapped = await page.evaluate(() => {
    const lines = (e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
    };
    return [...document.querySelectorAll('#table th, #table tbody td:nth-child(2), #table tbody button')]
      .filter((e) => e.textContent.trim() && lines(e) > 1).map((e) => e.textContent);
  });
  assert.deepStrictEqual(wrapped, []);
  await page.close();
});

test('an old .xls template shows that it is being read while it is converted', async () => {
  const page = await templateBox(path.join(SHARED, 'drawings', 'xlsx', '1.xls'));
  await page.locator('#btn-tpl-open').click();
  await page.waitForSelector('#progress:not([hidden])', { timeout: 10000 });
  assert.strictEqual(await page.locator('#progress-text').textContent(), '正在读取 Excel 模板…');
  await page.waitForSelector('#tpl-editor:not([hidden]) #tpl-grid td', { timeout: 120000 });
  assert.strictEqual(await page.locator('#progress').isHidden(), true);
  await page.close();
});

test('in a browser 打开图纸… offers the path box and says why it opens no dialog', async () => {
  const page = await freshPage();
  await started(page);
  if (await page.locator('#work:not([hidden])').count()) await page.locator('#btn-open-other').click();
  await page.waitForSelector('#samples li');
  await page.locator('#btn-choose').click();
  await page.waitForSelector('#toast:not([hidden])');
  assert.match(await page.locator('#toast').textContent(), /^浏览器里打不开选文件的对话框：请在下面的框里输入图纸的完整路径/);
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'open-path');
  assert.ok(await page.locator('#samples li').count() > 0, 'the samples stay offered');
  // what is typed there opens the drawing
  const drawing = sampleCopy('GB03_底板.pdf');
  await page.keyboard.type(drawing);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.title.startsWith('GB03_底板.pdf') && !document.getElementById('work').hidden,
    null, { timeout: 120000 });
  await page.close();
});

test('after an export in a browser, 打开所在文件夹 shows the folder path to copy', async () => {
  const drawing = sampleCopy('GB03_底板.pdf');  // declares its general tolerance: no question
  const page = await freshPage();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  await openByPath(page, drawing);
  const reveals = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/reveal')) reveals.push(r.url()); });
  await page.locator('#btn-export').click();
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'), null,
    { timeout: 60000 });
  await dialogButton(page, '打开所在文件夹');
  await page.waitForSelector('#dialog:not([hidden]) #folder-path');
  assert.strictEqual(await page.locator('#folder-path').inputValue(), path.dirname(drawing));
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'folder-path');  // selected, to copy
  await shot(page, '11_folder_path');
  await dialogButton(page, '复制');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('已复制：'));
  assert.strictEqual(await page.evaluate(() => navigator.clipboard.readText()), path.dirname(drawing));
  assert.deepStrictEqual(reveals, []);
  await page.close();
});

test('a typed limit far from the row\'s band, or one that changes the gauge, is asked about; a nominal the text does not read puts the row in doubt', async () => {
  const page = await freshPage();
  await openByPath(page, sampleCopy('传动轴.pdf', 'slips'));
  const rows = (await api(server, 'state')).state.rows;
  const byText = (t) => rows.find((r) => r.text === t);
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/update')) sent.push(JSON.parse(r.postData())); });
  const cases = [
    // row, field, typed, what the question says
    [byText('30±0.1'), 'lsl', '2.99', [/下限 2\.99 把公差带从 0\.2 放宽到 27\.11，宽了十倍多/, /量具会从「游标卡尺」换成「钢直尺」/]],
    [byText('30±0.1'), 'usl', '59', [/上限 59 把公差带从 0\.2 放宽到 29\.1，宽了十倍多/, /换成「钢直尺」/]],
    [byText('45±0.05'), 'usl', '45.15', [/量具会从「数显卡尺」换成「游标卡尺」/]],
    [rows.find((r) => r.origin === 'tech' && r.usl === 250), 'usl', '2500', [/上限 2500 把公差带从 30 放宽到 2280/]],
    [byText('⊥ 0.02 A'), 'usl', '3', [/上限 3 把公差带从 0\.02 放宽到 3/]],
  ];
  for (const [row, field, typed, said] of cases) {
    assert.ok(row, typed);
    const cell = page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="${field}"]`);
    const shown = await cell.textContent();
    await cell.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#dialog:not([hidden])');
    const body = await page.locator('#dialog-body').textContent();
    for (const re of said) assert.match(body, re, typed);
    assert.match(body, /确实按这个(上|下)限判定吗？$/);
    if (typed === '2.99') await shot(page, '12_limit_question');
    await dialogButton(page, '改回原值');
    await page.waitForTimeout(200);
    assert.deepStrictEqual(sent, [], typed);
    assert.strictEqual(await cell.textContent(), shown, typed);
  }
  assert.deepStrictEqual((await api(server, 'state')).state.rows, rows);
  // a limit within the band goes at once
  const row = byText('30±0.1');
  assert.strictEqual((await typeCell(page, row.id, 'usl', '30.08')).ok, true);
  assert.strictEqual(await page.locator('#dialog').isHidden(), true);

  // a nominal the text does not read: 提示 says so until the text agrees
  const chips = () => page.locator(`#table tbody tr[data-cid="${row.id}"] td .chip`).allTextContents();
  assert.deepStrictEqual(await chips(), []);
  assert.strictEqual((await typeCell(page, row.id, 'nominal', '300')).ok, true);
  await page.waitForFunction((id) => document.querySelector(`#table tbody tr[data-cid="${id}"] .chip`), row.id);
  assert.deepStrictEqual(await chips(), ['名义值与标注不符']);
  assert.strictEqual(rowOf((await api(server, 'state')).state, row.id).attention.includes('名义值与标注不符'), true);
  assert.strictEqual((await typeCell(page, row.id, 'raw', 'Ø300±0.1')).ok, true);
  await page.waitForTimeout(200);
  assert.deepStrictEqual(await chips(), []);
  await page.close();
});

// Resolves once the program reports an opening under way.
async function openingRuns() {
  for (let i = 0; i < 600; i++) {
    if ((await api(server, 'progress')).busy) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no opening started');
}

test('an edit refused while another page opens a drawing stays typed, and is saved once the opening ends', async () => {
  const dxf = path.join(tempDir('dxf'), '大图二.dxf');
  fs.writeFileSync(dxf, bigDxf(300000));
  const page = await freshPage();
  await openByPath(page, dxf);
  const row = (await api(server, 'state')).state.rows[0];
  const cell = page.locator(`#table tbody tr[data-cid="${row.id}"] td[data-field="remark"]`);

  // another page opens the same drawing again: the edit is refused meanwhile
  const reopened = api(server, 'open', [dxf]);
  await openingRuns();
  const refused = page.waitForResponse((r) => r.url().endsWith('/api/update'));
  await cell.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('复检一次');
  await page.keyboard.press('Enter');
  assert.deepStrictEqual(await (await refused).json(), { ok: false, error: '图纸正在打开，请等打开完再做' });
  await page.waitForSelector(`#table tbody tr[data-cid="${row.id}"] td[data-field="remark"].pending`);
  await page.waitForTimeout(500);  // the state fetched after the refusal is drawn
  assert.strictEqual(await cell.textContent(), '复检一次');
  assert.match(await page.locator('#toast').textContent(), /刚填的内容留在格子里，打开完再保存/);
  await shot(page, '13_edit_waits');
  assert.strictEqual((await reopened).ok, true);
  // sent again once the opening ended, to the drawing open now
  let remark = null;
  for (let i = 0; i < 100 && remark !== '复检一次'; i++) {
    await new Promise((r) => setTimeout(r, 100));
    remark = rowOf((await api(server, 'state')).state, row.id).remark;
  }
  assert.strictEqual(remark, '复检一次');
  await page.waitForSelector(`#table tbody tr[data-cid="${row.id}"] td[data-field="remark"]:not(.pending)`);
  assert.strictEqual(await cell.textContent(), '复检一次');

  // another drawing opened meanwhile: the header field typed for this one is not saved, and
  // the page says so
  const another = path.join(tempDir('dxf'), '大图三.dxf');
  fs.writeFileSync(another, bigDxf(300001));
  const replaced = api(server, 'open', [another]);
  await openingRuns();
  const header = page.locator('#header input[data-key="材料"]');
  const refusedAgain = page.waitForResponse((r) => r.url().endsWith('/api/set_header'));
  await header.fill('QT450-10');
  await header.press('Tab');
  assert.strictEqual((await (await refusedAgain).json()).ok, false);
  await page.waitForTimeout(500);
  assert.strictEqual(await header.inputValue(), 'QT450-10');
  assert.strictEqual((await replaced).ok, true);
  await page.waitForFunction(() => document.title.startsWith('大图三.dxf'), null, { timeout: 60000 });
  await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('没有保存'));
  assert.strictEqual(await page.locator('#toast').textContent(), '图纸已经换了，刚才填的「QT450-10」没有保存');
  assert.strictEqual((await api(server, 'state')).state.header['材料'], '');
  await page.close();
});

test('a region drawn over requirement clauses adds no size read from their numbers and says what the clauses are', async () => {
  const page = await freshPage();
  await openByPath(page, sampleCopy('传动轴.pdf', 'clauses'));
  const state = (await api(server, 'state')).state;
  // clauses 4 and 5 stand below the clauses of 技1 and 技2, one line apart
  const [t1, t2] = ['技1', '技2'].map((l) => state.rows.find((r) => r.label === l).bbox);
  const step = t2[1] - t1[1];
  const rect = [t2[0] - 4, t2[3] + 2, t2[2] + 60, t2[3] + 2 * step + 2];
  const pb = await page.locator('.page').first().boundingBox();
  const at = (x, y) => [pb.x + x * pb.width / state.page.w, pb.y + y * pb.height / state.page.h];
  await page.mouse.click(...at(rect[0], rect[1]), { button: 'right' });
  await page.locator('#menu div', { hasText: '框选补漏' }).click();
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/add_region'));
  await page.mouse.move(...at(rect[0], rect[1]));
  await page.mouse.down();
  await page.mouse.move(...at(rect[2], rect[3]), { steps: 4 });
  await page.mouse.up();
  const a = await (await answer).json();
  assert.strictEqual(a.ok, true, a.error);
  assert.deepStrictEqual(a.added, []);
  assert.deepStrictEqual(a.messages, ['「键槽两侧面表面粗糙度Ra1.6。」是技术要求第 4 条，属于说明（不检），不列检验项',
    '「材料硬度检验按GB/T 231.1。」是技术要求第 5 条，属于说明（不检），不列检验项']);
  await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('不列检验项'));
  assert.strictEqual(await page.locator('#toast').textContent(), a.messages.join('\n'));
  assert.strictEqual(await page.locator('#table tbody tr').count(), state.rows.length);
  assert.deepStrictEqual((await api(server, 'state')).state.rows.map((r) => r.text), state.rows.map((r) => r.text));
  await page.close();
});

// A DXF of a housing's bore: a fit with its limits stacked inside its brackets, and a size with
// limits stacked after it.
function bracketedFitDxf() {
  const out = ['0', 'SECTION', '2', 'ENTITIES'];
  for (const [x0, y0, x1, y1] of [[0, 0, 200, 0], [200, 0, 200, 100], [200, 100, 0, 100], [0, 100, 0, 0]])
    out.push('0', 'LINE', '8', '0', '10', String(x0), '20', String(y0), '11', String(x1), '21', String(y1));
  for (const [y, text] of [[60, '%%c52H7(\\S+0.030^0;)'], [30, '%%c42\\S+0.039^0;']])
    out.push('0', 'MTEXT', '8', '0', '10', '20', '20', String(y), '40', '3.5', '71', '7', '1', text);
  out.push('0', 'ENDSEC', '0', 'EOF');
  return out.join('\n') + '\n';
}

test('limits stacked inside a fit\'s brackets read in the table and the report as the drawing shows them', async () => {
  const dxf = path.join(tempDir('dxf'), '轴承孔.dxf');
  fs.writeFileSync(dxf, bracketedFitDxf());
  const page = await freshPage();
  await openByPath(page, dxf);
  const texts = await page.$$eval('#table tbody td[data-field="raw"]', (tds) => tds.map((td) => td.textContent));
  assert.deepStrictEqual(texts.slice().sort(), ['Ø42 +0.039 0', 'Ø52H7(+0.030/0)']);
  const fit = (await api(server, 'state')).state.rows.find((r) => r.text === 'Ø52H7(+0.030/0)');
  assert.deepStrictEqual([fit.usl, fit.lsl, fit.attention], [52.03, 52, []]);

  await page.locator('#btn-export').click();
  await page.waitForSelector('#dialog:not([hidden])', { timeout: 60000 });
  if ((await page.locator('#dialog-body').textContent()).includes('没标公差')) await dialogButton(page, '按此确认');
  await page.waitForFunction(() => document.querySelector('#dialog-body').textContent.includes('导出好了'), null,
    { timeout: 60000 });
  const book = fs.readdirSync(path.dirname(dxf)).find((f) => f.endsWith('.xlsx'));
  const { execFileSync } = require('node:child_process');
  const grid = JSON.parse(execFileSync(path.join(path.dirname(VELQOR), 'xlsx_tool'), ['grid', path.join(path.dirname(dxf), book)]));
  const cells = JSON.stringify(grid);
  assert.ok(cells.includes('Ø52H7(+0.030/0)'), 'the report\'s 图纸标注 holds the text as drawn');
  assert.ok(!cells.includes('Ø52H7( '), cells.slice(0, 2000));
  await dialogButton(page, '好');
  await page.close();
});
