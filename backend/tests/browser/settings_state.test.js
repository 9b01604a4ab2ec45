// The settings page shows the true state, against the real service with a
// fake provider and a fake Navidrome on loopback: a config file that cannot
// be used and its repair, the status line from real outcomes, the question
// before saving settings a check has just failed, 保存并测试, 停止, and the
// activity panel on a phone. At 375 and 1280 px, in dark and light, with the
// contrast of what is on screen measured and screenshots for the eye.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const {
  BUILD_DIR, useBrowser, startFakeServer, storedConfig, shownText, fakeNavidrome: navidrome, checkText: runCheck,
} = require('./support');

const { setUp, later } = useBrowser();

const KEY = 'sk-owner-0123456789';
const ENDPOINT = '/v1/chat/completions';
const MODELS = ['gpt-4o-mini', 'gpt-4o'];
const EFFECT = '播放器和 AI 现在用不到这些设置：自动登录和 AI 都已失效。';
const AT_FIELDS = '测试没有通过：问题写在对应的输入框下面。';
const SCREENS = [
  ['375', { width: 375, height: 812 }],
  ['1280', { width: 1280, height: 900 }],
];
const SCHEMES = ['dark', 'light'];

async function fakeServer(answer) {
  const server = await startFakeServer(answer);
  later(() => server.close());
  return server;
}

// An OpenAI-compatible provider that takes KEY only; its words on a refusal.
function provider() {
  return ({ method, url, headers }) => {
    const call = `${method} ${url.pathname}`;
    if (call !== 'GET /v1/models' && call !== `POST ${ENDPOINT}`) return { status: 404, body: 'not found' };
    if (headers.authorization !== `Bearer ${KEY}`) {
      return { status: 401, json: { error: { message: 'Incorrect API key provided.' } } };
    }
    if (method === 'GET') return { json: { data: MODELS.map((id) => ({ id })) } };
    return { json: { choices: [{ index: 0, message: { role: 'assistant', content: '["歌手A"]' }, finish_reason: 'stop' }] } };
  };
}

const aiOn = (url, ai = {}) => ({ enabled: true, apiUrl: url + ENDPOINT, apiKey: KEY, model: 'gpt-4o-mini', ...ai });

async function stationCall(service) {
  const res = await fetch(service.url + '/api/ai/artists', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ seed: { title: '晴天', artist: 'A' }, artists: ['歌手A', '歌手B'] }),
  });
  await res.arrayBuffer();
  return res.status;
}

// Waits until the activity panel has loaded anew and holds `rows` calls.
const activityRows = (page, rows) =>
  page.waitForFunction((n) => document.querySelectorAll('#activityRows tr').length === n, rows);

// Runs in the page: every piece of text on screen whose colour is below 4.5:1
// against what is behind it, and every control whose edge is below 3:1.
function lowContrast() {
  const parse = (c) => {
    const parts = c.match(/[\d.]+/g).map(Number);
    return { rgb: parts.slice(0, 3), a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, below) => top.rgb.map((v, i) => v * top.a + below[i] * (1 - top.a));
  const backdrop = (el) => {
    const layers = [];
    for (let node = el; node; node = node.parentElement) layers.push(parse(getComputedStyle(node).backgroundColor));
    return layers.reverse().reduce((below, layer) => over(layer, below), [255, 255, 255]);
  };
  const opacity = (el) => {
    let o = 1;
    for (let node = el; node; node = node.parentElement) o *= Number(getComputedStyle(node).opacity);
    return o;
  };
  const lum = (rgb) => {
    const [r, g, b] = rgb.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const low = [];
  for (const el of document.querySelectorAll('body *')) {
    if (!shown(el) || ['SCRIPT', 'STYLE', 'svg', 'rect', 'line'].includes(el.tagName)) continue;
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    const bg = backdrop(el);
    if (ownText) {
      const c = parse(getComputedStyle(el).color);
      c.a *= opacity(el);
      const r = ratio(over(c, bg), bg);
      if (r < 4.5) low.push(`text ${el.id || el.className || el.tagName} "${el.textContent.trim().slice(0, 16)}": ${r.toFixed(2)}`);
    }
    if (el.matches('input, select, .button')) {
      const behind = backdrop(el.parentElement);
      const edge = ratio(over(parse(getComputedStyle(el).borderTopColor), behind), behind);
      const fill = ratio(bg, behind);
      if (Math.max(edge, fill) < 3) low.push(`control ${el.id}: ${Math.max(edge, fill).toFixed(2)}`);
    }
  }
  return low;
}

// lowContrast in both schemes, for states the tests below reach once.
async function lowContrastBothSchemes(page) {
  const low = [];
  for (const colorScheme of SCHEMES) {
    await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
    low.push(...(await page.evaluate(lowContrast)).map((l) => `${colorScheme}: ${l}`));
  }
  return low;
}

const shots = path.join(BUILD_DIR, 'screenshots');
async function shoot(page, name) {
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, `state-${name}.png`), fullPage: true });
}

for (const [width, viewport] of SCREENS) {
  for (const colorScheme of SCHEMES) {
    describe(`at ${width} px, ${colorScheme}`, () => {
      const context = { viewport, colorScheme, reducedMotion: 'reduce' };

      it('puts a file with a stray comma first, says what it switched off, and repairs it keeping the key', async () => {
        const handWritten =
          '{\n' +
          '  "serverUrl": "http://10.0.0.9:4533",\n' +
          '  "username": "alice",\n' +
          `  "aiRecommendation": {"enabled": true, "apiUrl": "https://x.example/v1/chat/completions", "apiKey": "${KEY}", "model": "m"},\n` +
          '}\n';
        const { page, service } = await setUp({ config: handWritten }, context);
        const problem = `配置文件第 4 行末尾多了一个逗号。${EFFECT}`;
        assert.equal(await shownText(page, '#fileProblem'), problem);
        // First on the page: above the status line and the form.
        const top = (selector) => page.locator(selector).boundingBox().then((b) => b.y);
        assert.ok((await top('#configBanner')) < (await top('.state-line')));
        assert.ok((await top('.state-line')) < (await top('#form')));
        assert.equal(await shownText(page, '#aiState'), 'AI：现在用不了，配置文件有错（见上方）。');
        const health = await (await fetch(service.url + '/api/health')).json();
        assert.equal(health.configProblem, problem);
        assert.equal(health.status, 'ok');
        assert.deepEqual(await page.evaluate(lowContrast), []);
        await shoot(page, `broken-${width}-${colorScheme}`);

        // One action repairs it, after the owner confirms, beside the problem.
        await page.click('#repair');
        assert.match(await shownText(page, '#replaceConfirmText'), /另存为「config\.json\.broken-…」/);
        const confirm = await page.locator('#replaceConfirm').boundingBox();
        const banner = await page.locator('#configBanner').boundingBox();
        assert.ok(confirm.y >= banner.y && confirm.y + confirm.height <= banner.y + banner.height + 1);
        assert.deepEqual(await page.evaluate(lowContrast), []);
        await shoot(page, `repair-${width}-${colorScheme}`);
        await page.click('#replaceYes');
        await page.waitForFunction(() => document.getElementById('success').textContent !== '');
        assert.equal(await shownText(page, '#fileProblem'), null);
        assert.equal(await page.isVisible('#repair'), false);

        const written = service.readConfig();
        assert.equal(written.aiRecommendation.apiKey, KEY);
        assert.equal(written.serverUrl, 'http://10.0.0.9:4533');
        const kept = fs.readdirSync(service.documents).filter((n) => n.startsWith('config.json.broken-'));
        assert.equal(kept.length, 1);
        assert.equal(fs.readFileSync(path.join(service.documents, kept[0]), 'utf8'), handWritten);
        assert.equal((await (await fetch(service.url + '/api/health')).json()).configProblem, undefined);
        assert.deepEqual(await page.evaluate(lowContrast), []);
        await shoot(page, `repaired-${width}-${colorScheme}`);
      });

      it('shows on the status line what the last check and call really came to', async () => {
        const ai = await fakeServer(provider());
        const music = await fakeServer(navidrome());
        const { page, service } = await setUp(
          { config: storedConfig({ serverUrl: music.url, username: 'alice', password: 'pw' }, aiOn(ai.url)) },
          context,
        );
        assert.equal(await shownText(page, '#musicState'), '音乐服务器：还没有测试过。');
        assert.equal(await shownText(page, '#aiState'), 'AI：没有调用过。');
        assert.equal(await shownText(page, '#status'), 'AI 电台当前状态：已启用');

        // A failed check.
        await page.fill('#apiKey', 'sk-wrong');
        assert.equal(await runCheck(page, '#testAi', '#aiResult'), AT_FIELDS);
        await activityRows(page, 1);
        assert.match(await shownText(page, '#aiState'), /^AI：\d\d:\d\d:\d\d 测试连接失败：API Key 被拒绝（HTTP 401）。$/);
        assert.equal(await page.getAttribute('#aiState', 'class'), 'bad');
        await page.fill('#password', 'wrong');
        assert.equal(await runCheck(page, '#testNavidrome', '#navidromeResult'), '用户名或密码错误。');
        assert.match(await shownText(page, '#musicState'), /^音乐服务器：\d\d:\d\d:\d\d 测试没有通过：用户名或密码错误。$/);
        assert.deepEqual(await page.evaluate(lowContrast), []);
        await shoot(page, `status-failed-${width}-${colorScheme}`);

        // A success.
        await page.fill('#apiKey', '');
        await page.fill('#password', 'pw');
        await runCheck(page, '#testAi', '#aiResult');
        await activityRows(page, 2);
        assert.match(await shownText(page, '#aiState'), /^AI：\d\d:\d\d:\d\d 测试连接成功。$/);
        await runCheck(page, '#testNavidrome', '#navidromeResult');
        assert.match(await shownText(page, '#musicState'), /^音乐服务器：\d\d:\d\d:\d\d 测试通过，能连上，已登录。$/);
        assert.equal(await page.getAttribute('#musicState', 'class'), 'good');

        // A failed call of the player: the footer says AI is on, and how the last call went.
        fs.writeFileSync(path.join(service.documents, 'config.json'),
          JSON.stringify(storedConfig({ serverUrl: music.url }, aiOn(ai.url, { apiKey: 'sk-revoked' }))));
        assert.equal(await stationCall(service), 502);
        await page.click('#activityRefresh');
        await activityRows(page, 3);
        assert.match(await shownText(page, '#aiState'), /^AI：\d\d:\d\d:\d\d 电台挑歌手失败：API Key 被拒绝（HTTP 401）。$/);
        assert.equal(await shownText(page, '#status'), 'AI 电台当前状态：已启用，但最近一次调用失败：API Key 被拒绝（HTTP 401）。');
        assert.deepEqual(await page.evaluate(lowContrast), []);
        await shoot(page, `status-call-failed-${width}-${colorScheme}`);
      });

      it('shows each call as a card on a phone, the reason in sight, and never clips it when wide', async () => {
        const ai = await fakeServer(provider());
        const { page, service } = await setUp({ config: storedConfig({}, aiOn(ai.url, { apiKey: 'sk-revoked' })) }, context);
        assert.equal(await stationCall(service), 502);
        await page.click('#activityRefresh');
        await activityRows(page, 1);
        const reason = await page.$eval('#activityRows td.words', (td) => {
          const box = td.getBoundingClientRect();
          return { left: box.left, right: box.right, width: box.width, text: td.textContent, full: td.scrollWidth <= td.clientWidth };
        });
        assert.match(reason.text, /^API Key 被拒绝（HTTP 401）：请确认 Key 正确、没有过期，并且属于这个服务商。 服务商说：Incorrect API key provided\.$/);
        assert.ok(reason.left >= 0 && reason.right <= viewport.width, JSON.stringify(reason));
        assert.ok(reason.full, 'the reason wraps, it is not clipped');
        const wrap = await page.$eval('#activityTableWrap', (w) => w.scrollWidth - w.clientWidth);
        assert.ok(wrap <= 0, `the calls scroll sideways by ${wrap}px`);
        assert.ok((await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)) <= 0);
        if (width === '375') {
          assert.equal(await page.$eval('#activityRows tr', (tr) => getComputedStyle(tr).display), 'grid');
        }
        assert.match(await page.textContent('#activityRows td.where'), /^gpt-4o-mini @ 127\.0\.0\.1:\d+$/);
        assert.match(await page.textContent('#activityRows td.duration'), /^\d+\.\d 秒$/);
        assert.match(await shownText(page, '#activitySummary'), /^最近一次失败 \d\d:\d\d：API Key 被拒绝（HTTP 401）。$/);
        assert.deepEqual(await page.$$eval('#activityHours span', (s) => s.map((x) => x.textContent.endsWith(' 点'))), [true, true, true, true]);
        assert.deepEqual(await page.evaluate(lowContrast), []);
        await page.locator('#activity').screenshot({ path: path.join(shots, `state-activity-${width}-${colorScheme}.png`) });
      });
    });
  }
}

describe('saving settings just shown broken', () => {
  it('asks first after a failed check, and 保存并测试 saves then runs both checks', async () => {
    const ai = await fakeServer(provider());
    const music = await fakeServer(navidrome());
    const { page, service, saves } = await setUp({
      config: storedConfig({ serverUrl: music.url, username: 'alice', password: 'pw' }, aiOn(ai.url)),
    });
    await page.fill('#apiKey', 'sk-wrong');
    await runCheck(page, '#testAi', '#aiResult');
    await page.click('#save');
    assert.equal(await shownText(page, '#checkWarningText'), '上次测试没有通过：API Key 被拒绝（HTTP 401）。仍要保存吗？');
    assert.deepEqual(await lowContrastBothSchemes(page), []);
    assert.deepEqual(saves(), []);
    await page.click('#saveCancel');
    assert.equal(await page.isVisible('#checkWarning'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'save');
    assert.deepEqual(saves(), []);

    // Other settings than the ones checked are saved without a question.
    await page.fill('#apiKey', KEY);
    await page.click('#saveAndTest');
    await page.waitForFunction(() => /测试连接成功/.test(document.getElementById('aiState').textContent));
    await page.waitForFunction(() => /测试通过/.test(document.getElementById('musicState').textContent));
    assert.equal(saves().length, 1);
    assert.equal(await page.isVisible('#checkWarning'), false);
    assert.equal(service.readConfig().aiRecommendation.apiKey, KEY);
    assert.match(await shownText(page, '#navidromeResult'), /^连接成功/);
    assert.match(await shownText(page, '#aiResult'), /^连接成功/);
  });
});

describe('checks', () => {
  it('counts seconds, and 停止 ends the check and its request upstream', async () => {
    // A provider that lists its models, then never answers the chat call.
    const ended = [];
    const server = http.createServer((req, res) => {
      if (req.method === 'GET') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ data: [{ id: 'gpt-4o-mini' }] }));
        return;
      }
      res.on('close', () => ended.push(Date.now()));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    later(() => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }));
    const url = `http://127.0.0.1:${server.address().port}`;
    const { page } = await setUp({ config: storedConfig({}, aiOn(url, { timeoutSeconds: 60 })) });
    await page.click('#testAi');
    await page.waitForFunction(() => /^正在测试…已等待 [12] 秒$/.test(document.getElementById('aiResult').textContent));
    assert.equal(await page.isVisible('#stopAi'), true);
    assert.deepEqual(await lowContrastBothSchemes(page), []);
    assert.equal(ended.length, 0);
    const stopped = Date.now();
    await page.click('#stopAi');
    await page.waitForFunction(() => !document.getElementById('testAi').disabled);
    assert.equal(await page.textContent('#aiResult'), '已停止测试。');
    assert.equal(await page.isVisible('#stopAi'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'testAi');
    // The service ends its own request to the provider, well before any limit.
    while (ended.length === 0 && Date.now() - stopped < 5000) await new Promise((r) => setTimeout(r, 50));
    assert.equal(ended.length, 1);
    assert.ok(ended[0] - stopped < 3000, `upstream ended ${ended[0] - stopped}ms after 停止`);
  });

  it('stops the music-server check too, and its request to the server', async () => {
    // A music server that never answers the ping.
    const ended = [];
    const server = http.createServer((req, res) => {
      res.on('close', () => ended.push(Date.now()));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    later(() => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }));
    const { page } = await setUp({ config: storedConfig({ serverUrl: `http://127.0.0.1:${server.address().port}` }) });
    await page.click('#testNavidrome');
    await page.waitForFunction(() => /^正在测试…已等待 1 秒$/.test(document.getElementById('navidromeResult').textContent));
    const stopped = Date.now();
    await page.click('#stopNavidrome');
    await page.waitForFunction(() => !document.getElementById('testNavidrome').disabled);
    assert.equal(await page.textContent('#navidromeResult'), '已停止测试。');
    assert.equal(await page.getAttribute('#navidromeResult', 'class'), 'check-result');
    while (ended.length === 0 && Date.now() - stopped < 5000) await new Promise((r) => setTimeout(r, 50));
    assert.equal(ended.length, 1);
    assert.ok(ended[0] - stopped < 3000, `upstream ended ${ended[0] - stopped}ms after 停止`);
    // A stopped check is no verdict: the status line still has none.
    assert.equal(await shownText(page, '#musicState'), '音乐服务器：还没有测试过。');
  });

  it('are listed as checks, refresh the panel, are not counted as calls and leave the player its allowance', async () => {
    const ai = await fakeServer(provider());
    const { page, service } = await setUp({ config: storedConfig({}, aiOn(ai.url)) });
    assert.equal(await shownText(page, '#activitySummary'), '还没有调用记录。');
    assert.equal(await page.isVisible('#activityToday'), false);
    assert.equal(await page.isVisible('#activityChart'), false);

    await runCheck(page, '#testAi', '#aiResult');
    await activityRows(page, 1);
    const cells = await page.$$eval('#activityRows tr td', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(cells.slice(1, 3), ['测试连接', '通过']);
    assert.equal(cells.length, 7);
    assert.equal(cells[5], '模型列表 2 个，gpt-4o-mini 在其中');
    assert.equal(await shownText(page, '#activityToday'), '今天播放器还没有调用 AI。');

    // Twenty more presses of the check: the player's next station call still goes through.
    const statuses = await page.evaluate(async () => {
      const out = [];
      const body = JSON.stringify({ provider: 'openai', apiUrl: '', apiKey: '', model: '' });
      for (let i = 0; i < 20; i++) {
        const res = await fetch('/api/config/test-ai', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
        out.push(res.status);
      }
      return out;
    });
    assert.ok(statuses.includes(429), JSON.stringify(statuses));
    assert.equal(await stationCall(service), 200);
    await page.click('#activityRefresh');
    await page.waitForFunction(() => /^今天 1 次调用，失败 0 次/.test(document.getElementById('activityToday').textContent));
  });

  it('word failures of the connection itself in Chinese, never as the provider’s words', async () => {
    const { page, service } = await setUp({
      config: storedConfig({}, { enabled: true, apiUrl: 'http://127.0.0.1:1' + ENDPOINT, apiKey: KEY, model: 'm' }),
    });
    assert.equal((await stationCall(service)) >= 500, true);
    await page.click('#activityRefresh');
    await activityRows(page, 1);
    const words = await page.textContent('#activityRows td.words');
    assert.equal(words, '连不上 127.0.0.1:1：这个地址和端口上没有服务在监听，或网络不通。');
    assert.equal(words.includes('服务商说'), false);
    assert.match(await shownText(page, '#activitySummary'), /^最近一次失败 \d\d:\d\d：连不上 127\.0\.0\.1:1/);
  });
});
