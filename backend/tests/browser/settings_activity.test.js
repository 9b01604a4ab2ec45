// The "AI 使用情况" panel against the real service: calls made through the AI
// endpoints show up in its table, chart and text alternative, in dark and
// light and on a phone; a failing load leaves the form usable.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BUILD_DIR, useBrowser, startFakeServer, storedConfig } = require('./support');

const { setUp, later } = useBrowser();

const KEY = 'sk-activity-0123456789';
const ENDPOINT = '/v1/chat/completions';

// Answers with usage while `refuse` is false; a 401 echoing the key after.
function provider(state) {
  return ({ method, headers }) => {
    if (method !== 'POST') return { status: 404, body: 'not found' };
    const key = (headers.authorization || '').replace(/^Bearer /, '');
    if (state.refuse) return { status: 401, json: { error: { message: `Incorrect API key provided: ${key}.` } } };
    return {
      json: {
        choices: [{ index: 0, message: { role: 'assistant', content: '["歌手A"]' }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 120, completion_tokens: 8 },
      },
    };
  };
}

async function callArtists(service) {
  const res = await fetch(service.url + '/api/ai/artists', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ seed: { title: '私人歌单里的歌', artist: 'A' }, artists: ['歌手A', '歌手B'] }),
  });
  await res.arrayBuffer();
  return res.status;
}

async function withCalls(contextOptions) {
  const state = { refuse: false };
  const fake = await startFakeServer(provider(state));
  later(() => fake.close());
  const ai = { enabled: true, apiUrl: fake.url + ENDPOINT, apiKey: KEY, model: 'gpt-4o-mini' };
  const opened = await setUp({ config: storedConfig({}, ai) }, contextOptions);
  assert.equal(await callArtists(opened.service), 200);
  state.refuse = true;
  assert.equal(await callArtists(opened.service), 502);
  await opened.page.click('#activityRefresh');
  await opened.page.locator('#activityRows tr').nth(1).waitFor();
  return { ...opened, fake };
}

// Runs in the page: the WCAG contrast of the panel's texts against its panel.
function panelContrast() {
  const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) =>
    rgb(c)
      .map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const panel = getComputedStyle(document.getElementById('activity')).backgroundColor;
  const els = [
    ...document.querySelectorAll('#activity h2, #activity p, #activity caption, #activity th, #activity td, #activity figcaption'),
  ];
  return els
    .filter((el) => el.textContent.trim() !== '')
    .map((el) => ({ what: el.id || el.tagName + ':' + el.textContent.slice(0, 20), ratio: ratio(getComputedStyle(el).color, panel) }))
    .filter((p) => p.ratio < 4.5);
}

describe('activity panel', () => {
  it('shows the calls made, the chart and its text alternative, in dark and light', async () => {
    const { page, pageErrors, fake } = await withCalls();
    const rows = await page.$$eval('#activityRows tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.equal(rows.length, 2);
    // Newest first: the refused key, then the answer with its tokens.
    assert.equal(rows[0][1], '电台挑歌手');
    assert.equal(rows[0][2], '失败');
    assert.match(rows[0][5], /API Key 被拒绝（HTTP 401）/);
    assert.match(rows[0][5], /服务商说：Incorrect API key provided: \*\*\*\./);
    assert.equal(rows[1][2], '成功');
    assert.equal(rows[1][4], '120 / 8');
    assert.equal(rows[1][5], '1 项');
    const html = await page.content();
    assert.ok(!html.includes(KEY), 'the key is nowhere in the page');
    assert.ok(!html.includes('私人歌单里的歌'), 'the prompt is nowhere in the page');

    assert.match(await page.textContent('#activityToday'), /今天 2 次调用，失败 1 次；Tokens 输入 120、输出 8/);
    assert.match(await page.textContent('#activitySince'), /服务启动以来/);
    assert.equal(await page.locator('#activityBars rect.bar-calls').count(), 1);
    assert.equal(await page.locator('#activityBars rect.bar-failures').count(), 1);
    assert.match(await page.textContent('#activityChartText'), /过去 24 小时共 2 次调用，失败 1 次/);
    assert.equal(await page.getAttribute('#activityBars', 'role'), 'img');
    assert.equal(await page.getAttribute('#activityBars', 'aria-describedby'), 'activityChartText');
    assert.equal(await page.locator('#activityTable th[scope="col"]').count(), 7);
    // Model and address are in sight, not in a tooltip.
    assert.equal(rows[0][6], `gpt-4o-mini @ 127.0.0.1:${new URL(fake.url).port}`);
    assert.equal(await page.textContent('#activityError'), '');

    for (const colorScheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
      assert.deepEqual(await page.evaluate(panelContrast), [], colorScheme);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('reads at 375px: no page overflow, 44px refresh, the table scrolls in its own box', async () => {
    const { page } = await withCalls({ viewport: { width: 375, height: 812 } });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `overflows by ${overflow}px`);
    const refresh = await page.locator('#activityRefresh').boundingBox();
    assert.ok(refresh.width >= 44 && refresh.height >= 44, `refresh: ${refresh.width}x${refresh.height}`);
    assert.equal(await page.getAttribute('#activityTableWrap', 'tabindex'), '0');

    const shots = path.join(BUILD_DIR, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    for (const colorScheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme });
      await page.locator('#activity').screenshot({ path: path.join(shots, `activity-${colorScheme}-375.png`) });
    }
  });

  it('says in one line when the record cannot be read, and the form stays usable', async () => {
    const { page } = await setUp({ config: storedConfig() }, {}, {
      beforeGoto: (p) => p.route('**/api/ai/activity', (route) => route.fulfill({ status: 500, body: '' })),
    });
    await page.waitForFunction(() => document.getElementById('activityError').textContent !== '');
    assert.match(await page.textContent('#activityError'), /读取 AI 使用情况失败/);
    assert.equal(await page.isHidden('#activityTableWrap'), true);
    await page.fill('#username', 'bob');
    assert.equal(await page.isEnabled('#save'), true);
    assert.equal(await page.isEnabled('#activityRefresh'), true);
  });
});
