// The owner's common slips, each caught at its field before it costs
// anything: a music server on localhost or at its web page's address, a
// console page as the AI address, a format switch, a keyless local model (and
// a keyless public address still refused), the copy of the form that keeps the
// stored key, key slips, the wait limit, hints that follow the state, every
// preset, and the stored key's last four characters. Each runs at 1280 px and
// at 375 px against the real service; public names reach fakes set up as the
// service's proxy, everything else fakes on loopback.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { BUILD_DIR, checkText: runCheck, useBrowser, startFakeServer, storedConfig, submitAndWait, shownText } =
  require('./support');

const { setUp, later } = useBrowser();

const TEST_AI = '/api/config/test-ai';
const TEST_NAVIDROME = '/api/config/test-navidrome';
const ENDPOINT = '/v1/chat/completions';
// Unlike any word of the page's own code, so that a stretch of it found in a reply is the key.
const STORED_KEY = 'sk-Q7vX2mPz9kLw-6789';
const PRESETS = JSON.parse(
  fs.readFileSync(path.join(__dirname, '../../settings_page/provider_presets.json'), 'utf8'),
).presets;
const SHOTS = path.join(BUILD_DIR, 'screenshots');

async function fakeServer(answer) {
  const server = await startFakeServer(answer);
  later(() => server.close());
  return server;
}

const chatReply = { json: { choices: [{ index: 0, message: { role: 'assistant', content: '好' }, finish_reason: 'stop' }] } };

// A provider on any host that takes STORED_KEY (or no key, when `keyless`),
// lists one model and answers in the OpenAI-compatible form.
function provider({ keyless = false } = {}) {
  return ({ method, url, headers }) => {
    if (!keyless && headers.authorization !== `Bearer ${STORED_KEY}`) {
      return { status: 401, json: { error: { message: 'Incorrect API key provided.' } } };
    }
    if (method === 'GET') return { json: { object: 'list', data: [{ id: 'm' }] } };
    if (!url.pathname.endsWith('/chat/completions')) return { status: 404, body: '404 page not found' };
    return chatReply;
  };
}

const marks = (page, id) =>
  page.$eval(`#${id}`, (input) => ({
    invalid: input.getAttribute('aria-invalid') === 'true',
    describedBy: (input.getAttribute('aria-describedby') || '').split(' ').filter(Boolean),
    focused: document.activeElement === input,
  }));

const aiOn = (apiUrl, ai = {}) => ({ enabled: true, apiUrl, apiKey: STORED_KEY, model: 'm', ...ai });

const WIDTHS = [
  ['1280', { viewport: { width: 1280, height: 900 } }],
  ['375', { viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true }],
];

for (const [width, context] of WIDTHS) {
  const shot = (page, selector, name) => {
    fs.mkdirSync(SHOTS, { recursive: true });
    return page.locator(selector).screenshot({ path: path.join(SHOTS, `mistakes-${name}-${width}.png`) });
  };

  describe(`common slips at ${width} px`, () => {
    it('warns at the music server field about localhost and offers the server of a web page’s address', async () => {
      const { page, only } = await setUp({ config: storedConfig() }, context);
      await page.fill('#serverUrl', 'http://localhost:4533');
      assert.match(await shownText(page, '#serverUrlLoopback'), /^这个地址只在运行 Melvo 的服务器本机上能用/);
      assert.ok((await marks(page, 'serverUrl')).describedBy.includes('serverUrlLoopback'));
      await page.fill('#serverUrl', 'http://127.0.0.1:4533/');
      assert.notEqual(await shownText(page, '#serverUrlLoopback'), null);
      await page.fill('#serverUrl', 'http://192.168.1.10:4533');
      assert.equal(await shownText(page, '#serverUrlLoopback'), null);

      await page.fill('#serverUrl', 'http://192.168.1.10:4533/app/#/album/3f2a');
      assert.equal(await shownText(page, '#suggestedServerUrl'), 'http://192.168.1.10:4533');
      // Right under the field, above the account fields.
      const offer = await page.locator('#serverSuggestion').boundingBox();
      const user = await page.locator('#username').boundingBox();
      assert.ok(offer.y < user.y);
      await shot(page, '#navGroup', 'music-web-page');
      await page.click('#useServerSuggestion');
      assert.equal(await page.inputValue('#serverUrl'), 'http://192.168.1.10:4533');
      assert.equal(await page.isVisible('#serverSuggestion'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'serverUrl');
      // All of it before any request.
      assert.deepEqual(only('POST', TEST_NAVIDROME), []);

      await page.fill('#serverUrl', 'http://localhost:4533');
      await shot(page, '#navGroup', 'music-localhost');
    });

    it('fills the format and the address from every preset, both still editable', async () => {
      const { page } = await setUp({ config: storedConfig({}, { enabled: true }) }, context);
      const offered = await page.$$eval('#preset option', (options) => options.map((o) => o.value));
      assert.deepEqual(offered, ['', ...PRESETS.map((p) => p.id)]);
      for (const preset of PRESETS) {
        await page.selectOption('#preset', preset.id);
        assert.equal(await page.inputValue('#provider'), preset.format, preset.id);
        assert.equal(await page.inputValue('#apiUrl'), preset.addresses[preset.format], preset.id);
        assert.equal(await page.inputValue('#preset'), preset.id, preset.id);
        assert.equal(await shownText(page, '#presetNote'), preset.note || null, preset.id);
        if (preset.model) assert.equal(await page.getAttribute('#model', 'placeholder'), '例如 ' + preset.model);
      }
      await page.selectOption('#preset', 'ollama');
      await shot(page, '#aiGroup', 'preset-ollama');
      // Still the owner's to edit: Ollama on another computer of the home network.
      await page.fill('#apiUrl', 'http://192.168.1.20:11434/v1/chat/completions');
      assert.equal(await page.inputValue('#preset'), 'ollama');
      await page.selectOption('#provider', 'anthropic');
      assert.equal(await page.inputValue('#provider'), 'anthropic');
    });

    it('names a console page as a web page, with the provider’s API address, and appends nothing to it', async () => {
      const html = '<!DOCTYPE html><html><head><title>API keys</title></head><body>console</body></html>';
      const console = await fakeServer(() => ({ status: 405, body: html, html: true }));
      // The fake answers text/plain; the page's first bytes tell it as HTML.
      const local = await fakeServer(() => ({ status: 200, body: html }));
      const { page } = await setUp(
        { config: storedConfig({}, { enabled: true, model: 'm' }), env: { HTTP_PROXY: console.url } }, context);
      await page.fill('#apiKey', 'sk-typed-0123456789');

      await page.fill('#apiUrl', 'http://platform.deepseek.com/api_keys');
      await runCheck(page, '#testAi', '#aiResult');
      assert.equal(await shownText(page, '#apiUrlCheck'),
        '这个地址打开的是网页（控制台或文档页），不是 API 地址。DeepSeek 的 API 地址是 ' +
        'https://api.deepseek.com/chat/completions，可以改用下面建议的地址。');
      assert.equal(await shownText(page, '#suggestedUrl'), 'https://api.deepseek.com/chat/completions');
      assert.equal((await marks(page, 'apiUrl')).invalid, true);
      await shot(page, '#aiGroup', 'console-page');

      await page.fill('#apiUrl', local.url + '/settings/api-keys');
      await runCheck(page, '#testAi', '#aiResult');
      assert.match(await shownText(page, '#apiUrlCheck'), /^这个地址打开的是网页（控制台或文档页），不是 API 地址。API 地址一般写在/);
      assert.equal(await page.isVisible('#suggestion'), false);
    });

    it('after a format switch offers the provider’s own address in that format and leaves the key alone', async () => {
      const fake = await fakeServer(provider());
      const { page } = await setUp(
        { config: storedConfig({}, aiOn('http://api.deepseek.com/chat/completions')), env: { HTTP_PROXY: fake.url } },
        context,
      );
      assert.match(await runCheck(page, '#testAi', '#aiResult'), /^连接成功/);

      await page.selectOption('#provider', 'anthropic');
      assert.equal(await shownText(page, '#apiUrlFormatLead'), 'DeepSeek 的「Anthropic 官方格式」地址：');
      assert.equal(await shownText(page, '#apiUrlFormatUrl'), 'https://api.deepseek.com/anthropic/v1/messages');
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '留空表示不修改');
      await runCheck(page, '#testAi', '#aiResult');
      assert.match(await page.textContent('#aiResult'), /^地址的路径/);
      assert.doesNotMatch(await page.textContent('#aiResult'), /API Key 被拒绝/);
      assert.equal(await page.isVisible('#apiKeyCheck'), false);
      assert.equal((await marks(page, 'apiKey')).invalid, false);
      // The same address is offered once, in the note at the field.
      assert.equal(await page.isVisible('#suggestion'), false);
      await shot(page, '#aiGroup', 'format-switch');
      await page.click('#apiUrlFormatFix');
      assert.equal(await page.inputValue('#apiUrl'), 'https://api.deepseek.com/anthropic/v1/messages');

      // A provider without that format: the format to go back to, no address.
      await page.fill('#apiUrl', 'https://api.openai.com/v1/chat/completions');
      assert.equal(await shownText(page, '#apiUrlFormatText'),
        'OpenAI 没有「Anthropic 官方格式」的接口，请改回「OpenAI 兼容格式」。');
      assert.equal(await page.isVisible('#apiUrlFormatFix'), false);
    });

    it('checks, saves and calls a keyless local model, and still asks for a key elsewhere', async () => {
      const fake = await fakeServer(provider({ keyless: true }));
      const { page, service, only } = await setUp({ config: storedConfig() }, context);
      await page.click('#aiEnabled');
      await page.fill('#apiUrl', fake.url + ENDPOINT);
      await page.fill('#model', 'm');
      assert.equal(await page.isVisible('#apiKeyRequired'), false);
      assert.match(await shownText(page, '#apiKeyHint'), /^这个地址在本机或局域网/);
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '不需要 Key 就留空');
      assert.match(await runCheck(page, '#testAi', '#aiResult'), /^连接成功/);
      await shot(page, '#aiGroup', 'keyless-local');
      await submitAndWait(page);
      assert.equal(await page.textContent('#success'), '已保存。AI 电台已启用，回到播放器下次开电台时生效。');
      assert.equal(await page.textContent('#aiIncomplete'), '');
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：已启用');
      const health = await (await fetch(`${service.url}/api/health`)).json();
      assert.equal(health.ai.configured, true);
      const artists = await fetch(`${service.url}/api/ai/artists`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ seed: { title: 't', artist: 'a' }, artists: ['b', 'c'], count: 1 }),
      });
      assert.equal(artists.status, 200);
      assert.ok(fake.requests.length >= 3);
      for (const r of fake.requests) {
        assert.equal(r.headers.authorization, undefined);
        assert.equal(r.headers['x-api-key'], undefined);
      }

      // A public address without a key is still refused, at the key field.
      await page.fill('#apiUrl', 'https://api.example.com/v1/chat/completions');
      assert.equal(await page.isVisible('#apiKeyRequired'), true);
      await page.click('#testAi');
      assert.equal(await page.textContent('#aiResult'), '先填好 API Key 再测试。');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'apiKey');
      assert.equal(only('POST', TEST_AI).length, 1);
    });

    it('moves from a provider with a stored key to a keyless local model once the owner clears the key', async () => {
      const fake = await fakeServer(provider({ keyless: true }));
      const { page, service } = await setUp(
        { config: storedConfig({}, aiOn('https://api.example.com/v1/chat/completions')) }, context);
      await page.fill('#apiUrl', fake.url + ENDPOINT);
      assert.match(await shownText(page, '#keyStoredText'), /不要 Key 就点「清除已保存的 Key」/);
      await page.click('#save');
      assert.equal(await shownText(page, '#apiKeyCheck'),
        '请重新填写 API Key：已保存的 Key 只会发往原来的服务器。这里的模型不需要 Key 的话，点「清除已保存的 Key」再保存。');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'apiKey');
      await page.click('#clearKey');
      await submitAndWait(page);
      assert.equal(await page.textContent('#success'), '已保存。AI 电台已启用，回到播放器下次开电台时生效。');
      assert.equal(service.readConfig().aiRecommendation.apiKey, '');
      assert.equal(fake.requests.filter((r) => r.headers.authorization !== undefined).length, 0);
    });

    it('copies the form with a placeholder where the stored key stays, and says why Save is greyed out', async () => {
      const blocker = path.join(os.tmpdir(), `melvo-blocker-${process.pid}-${Date.now()}-${width}`);
      fs.writeFileSync(blocker, '');
      later(() => fs.rmSync(blocker, { force: true }));
      const { page } = await setUp({
        env: {
          CONFIG_PATH: path.join(blocker, 'config.json'),
          AI_ENABLED: 'true', AI_API_URL: 'https://api.example.com/v1/chat/completions', AI_API_KEY: STORED_KEY,
          AI_MODEL: 'm',
        },
      }, context);
      assert.equal(await page.isDisabled('#save'), true);
      assert.equal(await shownText(page, '#saveReason'), '没有写权限，不能保存；可改用下方「复制为 JSON」。');
      await page.fill('#serverUrl', 'http://192.168.1.10:4533');
      assert.equal(await shownText(page, '#saveReason'), '没有写权限，不能保存；可改用下方「复制为 JSON」。');
      await page.click('#copyJson');
      await page.waitForFunction(() => document.getElementById('copyResult').textContent !== '');
      const copied = JSON.parse(await page.inputValue('#copyFallback'));
      assert.equal(copied.aiRecommendation.apiKey, '【这里保留原文件里 apiKey 的值（结尾 6789）】');
      assert.match(await page.textContent('#copyResult'), /apiKey 这一行请保留原文件里的那一行/);
      await shot(page, '#form', 'copy-json');
    });

    it('names key slips at the key field with a one-click fix where it is certain', async () => {
      const { page, only, saves } = await setUp({ config: storedConfig({}, { enabled: true, apiUrl: 'https://api.example.com/v1/chat/completions', model: 'm' }) }, context);
      const cases = [
        ['"sk-abc-0123456789"', 'Key 两头带着引号：引号不是 Key 的一部分。', '去掉引号', 'sk-abc-0123456789'],
        ['Bearer sk-abc-0123456789', 'Key 前面带着「Bearer 」：这是请求头里的写法，这里只填 Key 本身。', '去掉「Bearer 」',
          'sk-abc-0123456789'],
        ['sk-abc 0123456789', 'Key 中间有空格：API Key 里不会有空格，请检查是不是多复制了内容。', null, null],
      ];
      for (const [typed, message, fix, fixed] of cases) {
        await page.fill('#apiKey', typed);
        assert.equal(await shownText(page, '#apiKeySlipText'), message, typed);
        assert.deepEqual((await marks(page, 'apiKey')).describedBy.slice(0, 1), ['apiKeySlipText']);
        if (fix === null) {
          assert.equal(await page.isVisible('#apiKeySlipFix'), false);
          await page.click('#testAi');
          assert.equal(await page.evaluate(() => document.activeElement.id), 'apiKey');
          await page.click('#save');
          assert.equal(await page.evaluate(() => document.activeElement.id), 'apiKey');
          await shot(page, '#aiGroup', 'key-slip');
          continue;
        }
        assert.equal(await page.textContent('#apiKeySlipFix'), fix);
        await page.click('#apiKeySlipFix');
        assert.equal(await page.inputValue('#apiKey'), fixed);
        assert.equal(await page.isVisible('#apiKeySlip'), false);
      }
      assert.deepEqual(only('POST', TEST_AI), []);
      assert.deepEqual(saves(), []);
    });

    it('checks the wait limit at its field in its own words', async () => {
      const { page, saves } = await setUp({ config: storedConfig({}, aiOn('https://api.example.com/v1/chat/completions')) }, context);
      await page.fill('#aiTimeout', '700');
      assert.equal(await shownText(page, '#aiTimeoutCheck'), '等待时间需要是 1 到 600 之间的整数秒，留空用服务的默认值。');
      assert.equal((await marks(page, 'aiTimeout')).invalid, true);
      await page.click('#save');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'aiTimeout');
      assert.deepEqual(saves(), []);
      await shot(page, '#aiGroup', 'wait-limit');
      await page.fill('#aiTimeout', '600');
      assert.equal(await shownText(page, '#aiTimeoutCheck'), null);
      await submitAndWait(page);
      assert.equal(saves().length, 1);
    });

    it('keeps the key hints to the state: format, stored key, typed key', async () => {
      const fake = await fakeServer(provider());
      const { page } = await setUp(
        { config: storedConfig({}, aiOn('http://api.example.com/v1/chat/completions')), env: { HTTP_PROXY: fake.url } },
        context,
      );
      assert.equal(await shownText(page, '#keyStoredText'), '已保存的 Key：…6789。留空继续用它，填了新的就替换它。');
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '留空表示不修改');
      await page.fill('#apiKey', 'sk-new-0123456789');
      assert.equal(await shownText(page, '#keyStoredText'), '已保存的 Key：…6789。保存后用这里填的 Key 替换它。');

      // Moved to another server: asked for a key, and no longer once one is typed.
      await page.fill('#apiKey', '');
      await page.fill('#apiUrl', 'http://other.example/v1/chat/completions');
      assert.match(await shownText(page, '#keyStoredText'), /请重新填写 API Key/);
      await page.fill('#apiKey', 'sk-new-0123456789');
      assert.doesNotMatch(await shownText(page, '#keyStoredText'), /请重新填写/);

      // Without a stored key the placeholder and the format's hint follow the format.
      await page.click('#clearKey');
      await page.fill('#apiKey', '');
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '例如 sk-xxxxxxxxxxxxxxxx');
      assert.match(await page.textContent('#providerHint'), /^OpenAI 兼容格式/);
      await page.selectOption('#provider', 'anthropic');
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '例如 sk-ant-xxxxxxxxxxxxxxxx');
      assert.match(await page.textContent('#providerHint'), /^Anthropic 官方/);
      await shot(page, '#aiGroup', 'hints-anthropic');
    });

    it('shows the stored key’s last four characters, and no reply to the page holds more of it', async () => {
      const bodies = [];
      const { page } = await setUp(
        { config: storedConfig({}, aiOn('https://api.example.com/v1/chat/completions')) },
        context,
        { beforeGoto: (p) => p.on('response', async (r) => bodies.push(await r.text().catch(() => ''))) },
      );
      assert.equal(await shownText(page, '#keyStoredText'), '已保存的 Key：…6789。留空继续用它，填了新的就替换它。');
      const hidden = STORED_KEY.slice(0, -4);
      await page.waitForFunction(() => document.getElementById('activity').getAttribute('aria-busy') !== 'true');
      assert.ok(bodies.length > 5);
      for (const body of bodies) {
        for (let at = 0; at + 5 <= hidden.length; at++) assert.ok(!body.includes(hidden.slice(at, at + 5)), hidden.slice(at, at + 5));
      }
      assert.equal(bodies.filter((b) => b.includes('"apiKeyLastFour":"6789"')).length, 1);
    });
  });
}
