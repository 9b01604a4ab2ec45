// The two "测试连接" checks of the settings page.
//
// FAKED ENDPOINTS: the service does not answer POST /api/config/test-ai and
// POST /api/config/test-navidrome yet, so every reply in this file comes from
// page.route() through `fakeCheck`, following the agreed contract. When the
// service has them, switch these tests to the real endpoints with a fake model
// provider and a fake Navidrome behind them, and keep the assertions.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, storedConfig, shownText } = require('./support');

const { setUp } = useBrowser();

const TEST_AI = '/api/config/test-ai';
const TEST_NAVIDROME = '/api/config/test-navidrome';

// Answers every POST to `pathname` with `reply` (route.fulfill options), or
// never when reply is 'hang'; returns the bodies sent.
async function fakeCheck(page, pathname, reply) {
  const bodies = [];
  await page.route(
    (url) => url.pathname === pathname,
    (route) => {
      bodies.push(route.request().postData());
      if (reply !== 'hang') return route.fulfill(reply);
      return undefined;
    },
  );
  return bodies;
}

// Clicks a check's button and waits for its outcome: [text, 'good' | 'bad' | ''].
async function runCheck(page, button, result) {
  await page.click(button);
  await page.waitForFunction(
    ([b, r]) => !document.querySelector(b).disabled && document.querySelector(r).textContent !== '正在测试…',
    [button, result],
  );
  return outcome(page, result);
}

const outcome = (page, result) =>
  page.$eval(result, (el) => [el.textContent, el.classList.contains('good') ? 'good' : el.classList.contains('bad') ? 'bad' : '']);

const aiOn = { enabled: true, apiUrl: 'https://api.example.com/v1/chat/completions', apiKey: 'sk-stored', model: 'gpt-4o-mini' };

describe('AI check', () => {
  it('sends the form as typed and offers the suggested address without saving it', async () => {
    const { page, service, saves } = await setUp({ config: storedConfig({}, aiOn) });
    const suggested = 'https://api.example.com/v1/messages';
    const bodies = await fakeCheck(page, TEST_AI, {
      json: { ok: false, message: '这是接口的根地址，要填完整的接口地址。', suggestedApiUrl: suggested },
    });
    await page.selectOption('#provider', 'anthropic');
    await page.fill('#apiUrl', ' https://api.example.com ');
    await page.fill('#apiKey', ' sk-typed ');
    await page.fill('#model', ' claude-x ');

    assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), ['这是接口的根地址，要填完整的接口地址。', 'bad']);
    assert.deepEqual(bodies, ['{"provider":"anthropic","apiUrl":"https://api.example.com","apiKey":" sk-typed ","model":"claude-x"}']);
    assert.equal(await shownText(page, '#suggestedUrl'), suggested);

    await page.click('#useSuggestion');
    assert.equal(await page.inputValue('#apiUrl'), suggested);
    assert.equal(await page.isVisible('#suggestion'), false);
    // The old outcome spoke of the old address.
    assert.equal(await shownText(page, '#aiResult'), null);
    assert.equal(await page.isVisible('#dirty'), true);
    assert.deepEqual(saves(), []);
    assert.equal(service.readConfig().aiRecommendation.apiUrl, aiOn.apiUrl);
  });

  it('shows each kind of answer as text, green only when it worked', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn) });
    const replies = [
      // [reply, shown, colour]
      [{ json: { ok: false, message: 'API Key 不对：服务商回复 401。' } }, 'API Key 不对：服务商回复 401。', 'bad'],
      [{ json: { ok: false, message: '服务商没有 gpt-9 这个模型。' } }, '服务商没有 gpt-9 这个模型。', 'bad'],
      [{ json: { ok: true, message: '连接正常。', elapsedMs: 1234 } }, '连接正常。（用时 1.2 秒）', 'good'],
      [{ json: { ok: true } }, '连接正常。', 'good'],
      [{ status: 400, json: { error: '请求体必须是合法 JSON' } }, '请求体必须是合法 JSON', 'bad'],
      [{ status: 403, json: { error: '不允许测试这个地址' } }, '不允许测试这个地址', 'bad'],
      [{ status: 429, json: { error: '测试太频繁，请稍后再试' } }, '测试太频繁，请稍后再试', 'bad'],
      [{ status: 500, contentType: 'text/html', body: '<h1>x</h1>' }, '测试失败: HTTP 500', 'bad'],
      [{ json: { message: 'no ok field' } }, '测试失败：服务的回复看不懂', 'bad'],
      [{ json: { ok: false, message: '<b onmouseover="x">粗</b>' } }, '<b onmouseover="x">粗</b>', 'bad'],
    ];
    for (const [reply, shown, colour] of replies) {
      await page.unrouteAll();
      await fakeCheck(page, TEST_AI, reply);
      assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), [shown, colour], JSON.stringify(reply));
    }
    assert.equal(await page.locator('#aiResult b').count(), 0);
    // Green and red are the page's success and error colours.
    const colours = await page.evaluate(() => {
      const colour = (id) => getComputedStyle(document.getElementById(id)).color;
      const result = document.getElementById('aiResult');
      result.className = 'check-result good';
      const good = getComputedStyle(result).color;
      result.className = 'check-result bad';
      return { good, bad: getComputedStyle(result).color, ok: colour('success'), err: colour('error') };
    });
    assert.equal(colours.good, colours.ok);
    assert.equal(colours.bad, colours.err);
  });

  it('offers the models that came back while the model stays free to type', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn) });
    await fakeCheck(page, TEST_AI, {
      json: { ok: true, message: '连接正常。', models: ['gpt-4o-mini', 'gpt-4o', 'gpt-4o-mini', 7, ''] },
    });
    assert.equal(await page.getAttribute('#model', 'list'), null);

    await runCheck(page, '#testAi', '#aiResult');

    assert.equal(await page.getAttribute('#model', 'list'), 'modelList');
    assert.deepEqual(await page.$$eval('#modelList option', (options) => options.map((o) => o.value)), ['gpt-4o-mini', 'gpt-4o']);
    assert.equal(await shownText(page, '#modelHint'), '测试取回了 2 个模型，可以在输入框里选，也可以自己填。');
    await page.fill('#model', 'my-own-model');
    assert.equal(await page.inputValue('#model'), 'my-own-model');
  });

  it('checks locally what it can before asking the service', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn) });
    const bodies = await fakeCheck(page, TEST_AI, { json: { ok: true } });
    const cases = [
      // [arrange, shown, focused field]
      [() => page.fill('#apiUrl', ''), '先填好 API 地址再测试。', 'testAi'],
      [() => page.fill('#apiUrl', 'api.example.com'), '', 'apiUrl'],
      [() => page.click('#clearKey'), '已保存的 Key 标记为删除了，请填写新的 API Key 再测试。', 'testAi'],
    ];
    await page.fill('#apiUrl', aiOn.apiUrl);
    for (const [arrange, shown, focused] of cases) {
      await arrange();
      await page.click('#testAi');
      assert.equal(await page.textContent('#aiResult'), shown);
      assert.equal(await page.evaluate(() => document.activeElement.id), focused);
      if (focused === 'apiUrl') await page.fill('#apiUrl', aiOn.apiUrl);
    }
    assert.deepEqual(bodies, []);
    // A key typed over the removed one is checked.
    await page.fill('#apiKey', 'sk-new');
    assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), ['连接正常。', 'good']);
    assert.equal(JSON.parse(bodies[0]).apiKey, 'sk-new');
  });
});

describe('Navidrome check', () => {
  it('reports a working server with its version and a wrong password', async () => {
    const { page } = await setUp({ config: storedConfig() });
    const cases = [
      // [reply, shown, colour]
      [{ json: { ok: true, message: '连接成功，已登录。', serverVersion: '0.53.3' } }, '连接成功，已登录。（Navidrome 0.53.3）', 'good'],
      [{ json: { ok: false, message: '用户名或密码不对。' } }, '用户名或密码不对。', 'bad'],
    ];
    await page.fill('#serverUrl', ' http://10.0.0.9:4533/ ');
    await page.fill('#username', ' bob ');
    await page.fill('#password', '');
    for (const [reply, shown, colour] of cases) {
      await page.unrouteAll();
      const bodies = await fakeCheck(page, TEST_NAVIDROME, reply);
      assert.deepEqual(await runCheck(page, '#testNavidrome', '#navidromeResult'), [shown, colour]);
      // An empty password means the stored one.
      assert.deepEqual(bodies, ['{"serverUrl":"http://10.0.0.9:4533/","username":"bob","password":""}']);
    }
    // Changing what was checked makes the outcome stale.
    await page.fill('#password', 'x');
    assert.equal(await shownText(page, '#navidromeResult'), null);

    await page.fill('#serverUrl', '');
    await page.click('#testNavidrome');
    assert.equal(await page.textContent('#navidromeResult'), '先填好服务器地址再测试。');
  });
});

describe('a check that never answers', () => {
  for (const [name, pathname, button, result] of [
    ['AI', TEST_AI, '#testAi', '#aiResult'],
    ['Navidrome', TEST_NAVIDROME, '#testNavidrome', '#navidromeResult'],
  ]) {
    it(`gives its button back after 20 seconds (${name})`, async () => {
      const { page } = await setUp({ config: storedConfig({}, aiOn) }, undefined, {
        beforeGoto: (p) => p.clock.install(),
      });
      const bodies = await fakeCheck(page, pathname, 'hang');
      await page.click(button);
      while (bodies.length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
      assert.equal(await page.isDisabled(button), true);
      assert.deepEqual(await outcome(page, result), ['正在测试…', '']);
      // A second click while it runs sends nothing more.
      await page.click(button, { force: true });

      await page.clock.fastForward(19000);
      assert.equal(await page.isDisabled(button), true);
      await page.clock.fastForward(1500);
      await page.waitForFunction((b) => !document.querySelector(b).disabled, button);

      assert.deepEqual(await outcome(page, result), ['测试超时：20 秒内没有结果，已停止等待。', 'bad']);
      assert.equal(bodies.length, 1);
    });
  }
});
