// The settings page when the service fails or is slow: nothing can be saved
// over a configuration that never loaded, and what the owner typed survives
// every failed or hanging save.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, storedConfig, holdRequests, stoppedClock, submitAndWait, shownText } = require('./support');

const { setUp } = useBrowser();

const NETWORK_FAILED = '连不上 Melvo 服务：它可能已停止或正在重启，请检查网络后重试。';
const LOAD_TIMED_OUT = '读取配置超时：服务 15 秒没有回应，请稍后重试。';
const SAVE_TIMED_OUT = '保存超时：服务 15 秒没有回应，不确定是否已经保存。填写的内容都还在，可以再保存一次。';
const SAVED = '已保存。回到播放器刷新页面即生效。';

const isConfigGet = (route) =>
  route.request().method() === 'GET' && new URL(route.request().url()).pathname === '/api/config';

// The ids of the form's controls that the owner can still use.
const usableControls = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#form input, #form select, #form button')]
      .filter((el) => !el.matches(':disabled') && !el.readOnly && el.getAttribute('aria-disabled') !== 'true')
      .map((el) => el.id),
  );

// The values of the form's text fields, switch and choice.
const formValues = (page) =>
  page.evaluate(() => ({
    ...Object.fromEntries(
      ['serverUrl', 'username', 'password', 'apiUrl', 'apiKey', 'model', 'provider'].map((id) => [
        id,
        document.getElementById(id).value,
      ]),
    ),
    ai: document.getElementById('aiEnabled').getAttribute('aria-checked'),
  }));

describe('a load that fails', () => {
  const failures = [
    // [case, how the load fails, error shown]
    ['HTTP error', (route) => route.fulfill({ status: 503, body: 'down' }), '读取配置失败：HTTP 503。'],
    ['no connection', (route) => route.abort('connectionrefused'), NETWORK_FAILED],
    ['not JSON', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>x</p>' }), '读取配置失败。'],
  ];
  for (const [name, fail, shown] of failures) {
    it(`locks the form until a retry loads it (${name})`, async () => {
      const { page, saves } = await setUp({ config: storedConfig() }, undefined, {
        beforeGoto: (p) => p.route('**/api/config', (route) => (isConfigGet(route) ? fail(route) : route.fallback())),
      });

      assert.equal(await page.isVisible('#loading'), false);
      assert.equal(await shownText(page, '#loadError'), shown);
      assert.equal(await page.isVisible('#retry'), true);
      assert.deepEqual(await usableControls(page), []);
      assert.equal(await page.isDisabled('#save'), true);
      // Enter in a field would submit: nothing goes out.
      await page.evaluate(() => document.getElementById('form').requestSubmit());
      assert.deepEqual(saves(), []);

      // A retry that fails again keeps everything locked and the focus on it.
      await page.click('#retry');
      await page.waitForFunction(() => !document.getElementById('retry').disabled);
      assert.equal(await shownText(page, '#loadError'), shown);
      assert.deepEqual(await usableControls(page), []);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'retry');

      await page.unrouteAll();
      await page.click('#retry');
      await page.waitForFunction(() => !document.getElementById('navGroup').disabled);
      assert.equal(await page.inputValue('#serverUrl'), 'http://10.0.0.1:4533');
      // Loaded and unchanged: nothing to save yet.
      assert.equal(await page.isDisabled('#save'), true);
      assert.equal(await shownText(page, '#loadError'), null);
      assert.equal(await page.isVisible('#retry'), false);
      assert.ok((await usableControls(page)).includes('username'));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'serverUrl');
    });
  }

  it('gives up after 15 seconds without an answer', async () => {
    let arrived;
    const held = new Promise((resolve) => {
      arrived = resolve;
    });
    const { page } = await setUp(undefined, undefined, {
      waitForForm: false,
      beforeGoto: async (p) => {
        await stoppedClock(p);
        // Never answered.
        await p.route('**/api/config', (route) => (isConfigGet(route) ? arrived() : route.fallback()));
      },
    });
    await held;
    await page.clock.fastForward(14000);
    assert.equal(await page.isVisible('#loading'), true);
    await page.clock.fastForward(1500);
    await page.locator('#retry').waitFor();

    assert.equal(await shownText(page, '#loadError'), LOAD_TIMED_OUT);
    assert.equal(await page.isVisible('#loading'), false);
    assert.equal(await page.isDisabled('#save'), true);
  });

  it('after a successful save locks the saved form until the reload works', async () => {
    const { page, service } = await setUp({ config: storedConfig() });
    await page.fill('#username', 'bob');
    await page.route('**/api/config', (route) =>
      isConfigGet(route) ? route.fulfill({ status: 502, body: '' }) : route.fallback(),
    );

    await submitAndWait(page);

    assert.equal(service.readConfig().username, 'bob');
    assert.equal(await shownText(page, '#success'), SAVED);
    assert.equal(await shownText(page, '#loadError'), '读取配置失败：HTTP 502。');
    assert.equal(await page.inputValue('#username'), 'bob');
    assert.deepEqual(await usableControls(page), []);
    // What was typed is saved, so nothing is left to lose.
    assert.equal(await page.isVisible('#dirty'), false);
    // Save cannot take the focus back, so the result line does.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'success');

    await page.unrouteAll();
    await page.click('#retry');
    await page.waitForFunction(() => !document.getElementById('navGroup').disabled);
    assert.equal(await page.inputValue('#username'), 'bob');
    assert.equal(await shownText(page, '#loadError'), null);
  });
});

describe('a save in progress', () => {
  it('keeps every field as it was sent until the save has ended', async () => {
    const { page, service, saves } = await setUp({
      config: storedConfig({}, { apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'sk-old', model: 'm' }),
    });
    await page.fill('#username', 'bob');
    const hold = await holdRequests(page, 'PUT', '/api/config');
    await page.click('#save');
    await hold.arrived;

    const before = await formValues(page);
    assert.deepEqual(await usableControls(page), ['passwordToggle', 'testNavidrome', 'apiKeyToggle', 'testAi']);
    for (const id of ['username', 'password', 'serverUrl']) {
      await page.focus(`#${id}`);
      await page.keyboard.type('zz');
    }
    // Forced: the switch says it is disabled, which the click would wait out.
    await page.click('#aiEnabled', { force: true });
    assert.deepEqual(await formValues(page), before);
    // A second submit while the first runs sends nothing more.
    await page.press('#username', 'Enter');

    hold.release();
    await page.waitForFunction(() => document.getElementById('save').getAttribute('aria-busy') === 'false');
    assert.equal(saves().length, 1);
    assert.equal(service.readConfig().username, 'bob');
    assert.equal(await page.inputValue('#username'), 'bob');
    assert.equal(await shownText(page, '#success'), SAVED);
    assert.ok((await usableControls(page)).includes('username'));
  });
});

describe('a save that fails', () => {
  const failures = [
    // [case, click Save and make the PUT fail, error shown]
    [
      'no connection',
      async (page) => {
        await page.route('**/api/config', (route) => (isConfigGet(route) ? route.fallback() : route.abort('connectionreset')));
        await page.click('#save');
      },
      NETWORK_FAILED,
    ],
    [
      'no answer',
      async (page) => {
        const hold = await holdRequests(page, 'PUT', '/api/config');
        await page.click('#save');
        await hold.arrived;
        await page.clock.fastForward(14000);
        assert.equal(await page.textContent('#save'), '保存中…');
        await page.clock.fastForward(1500);
      },
      SAVE_TIMED_OUT,
    ],
  ];
  for (const [name, saveAndFail, shown] of failures) {
    it(`shows a Chinese message and leaves the form as typed (${name})`, async () => {
      const { page, service } = await setUp({ config: storedConfig() }, undefined, {
        beforeGoto: stoppedClock,
      });
      await page.fill('#serverUrl', 'http://10.0.0.2:4533');
      await page.fill('#password', ' secret ');
      await page.click('#aiEnabled');
      await page.fill('#apiUrl', 'https://x.example/v1/chat/completions');
      await page.fill('#apiKey', 'sk-typed');
      await page.fill('#model', 'm');
      const typed = await formValues(page);

      await saveAndFail(page);
      await page.waitForFunction(() => document.getElementById('save').textContent === '保存');

      assert.equal(await shownText(page, '#error'), shown);
      assert.deepEqual(await formValues(page), typed);
      assert.equal(await page.isVisible('#dirty'), true);
      assert.equal(await page.isDisabled('#save'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'save');
      assert.equal(service.readConfig().serverUrl, 'http://10.0.0.1:4533');
    });
  }
});
