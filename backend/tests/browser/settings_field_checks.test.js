// Every check points at the field at fault: the key left behind by a moved
// address, an address in the other form's path, the problems a connection
// check finds, the music check without an account or on the web page's
// address, the model list and the closest model; and the small things a phone
// shows (placeholder, footer, Save's focus ring). Each runs at 1280 px and at
// 375 px against the real service with fakes on loopback.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const {
  BUILD_DIR, useBrowser, startFakeServer, storedConfig, submitAndWait, shownText, fakeNavidrome: navidrome, checkText: runCheck,
} = require('./support');

const { setUp, later } = useBrowser();

const TEST_AI = '/api/config/test-ai';
const TEST_NAVIDROME = '/api/config/test-navidrome';
const ENDPOINT = '/v1/chat/completions';
const STORED_KEY = 'sk-stored-0123456789';
const LISTED = ['gpt-4o', 'gpt-4o-mini', 'o3-mini'];

async function fakeServer(answer) {
  const server = await startFakeServer(answer);
  later(() => server.close());
  return server;
}

// An OpenAI-compatible provider that knows one key and lists `models`.
function provider(models = LISTED) {
  return ({ method, url, headers, body }) => {
    const call = `${method} ${url.pathname}`;
    if (call !== 'GET /v1/models' && call !== `POST ${ENDPOINT}`) return { status: 404, body: '404 page not found' };
    if (headers.authorization !== `Bearer ${STORED_KEY}`) {
      return { status: 401, json: { error: { message: 'Incorrect API key provided.' } } };
    }
    if (method === 'GET') return { json: { object: 'list', data: models.map((id) => ({ id })) } };
    const { model } = JSON.parse(body);
    if (!models.includes(model)) return { status: 404, json: { error: { message: `The model \`${model}\` does not exist.` } } };
    return { json: { choices: [{ index: 0, message: { role: 'assistant', content: '好' }, finish_reason: 'stop' }] } };
  };
}

const aiOn = (url, ai = {}) => ({ enabled: true, apiUrl: url + ENDPOINT, apiKey: STORED_KEY, model: 'gpt-4o-mini', ...ai });

// How a field is marked: invalid or not, the ids that describe it, and
// whether it has focus.
const marks = (page, id) =>
  page.$eval(`#${id}`, (input) => ({
    invalid: input.getAttribute('aria-invalid') === 'true',
    describedBy: (input.getAttribute('aria-describedby') || '').split(' ').filter(Boolean),
    focused: document.activeElement === input,
  }));

const WIDTHS = [
  ['1280', { viewport: { width: 1280, height: 900 } }],
  ['375', { viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true }],
];

for (const [width, context] of WIDTHS) {
  describe(`at ${width} px`, () => {
    it('marks the key field as soon as the address moves to another server, before any request', async () => {
      const fake = await fakeServer(provider());
      // The other server has a public name (one on this machine may go without a key); the
      // service would reach it through this proxy.
      const other = await fakeServer(provider());
      const { page, only, saves } = await setUp(
        { config: storedConfig({}, aiOn(fake.url)), env: { HTTP_PROXY: other.url } }, context);
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '留空表示不修改');
      assert.equal(await page.isVisible('#apiKeyRequired'), false);

      // Another host is another server; the path alone is not.
      await page.fill('#apiUrl', 'http://other.example' + ENDPOINT);
      assert.equal(
        await shownText(page, '#keyStoredText'),
        'API 地址换到了另一台服务器：已保存的 Key 不会发过去，请重新填写 API Key。',
      );
      assert.equal(await page.isVisible('#apiKeyRequired'), true);
      assert.match(await page.getAttribute('#apiKey', 'placeholder'), /^例如 /);

      for (const button of ['#testAi', '#save']) {
        await page.click(button);
        assert.match(await shownText(page, '#apiKeyCheck'), /^请重新填写 API Key：/, button);
        const key = await marks(page, 'apiKey');
        assert.deepEqual([key.invalid, key.focused, key.describedBy[0]], [true, true, 'apiKeyCheck'], button);
        assert.equal(await page.textContent('#error'), '', button);
        assert.equal(await page.textContent('#aiResult'), '', button);
      }
      assert.deepEqual(only('POST', TEST_AI), []);
      assert.deepEqual(saves(), []);
      assert.deepEqual(other.requests, []);

      // Typing a key clears the mark; back on the stored server the key is kept again.
      await page.fill('#apiKey', 'sk-new');
      assert.equal((await marks(page, 'apiKey')).invalid, false);
      await page.fill('#apiKey', '');
      await page.fill('#apiUrl', fake.url + '/v1/other/../chat/completions');
      assert.equal(await shownText(page, '#keyStoredText'), '已保存的 Key：…6789。留空继续用它，填了新的就替换它。');
      assert.equal(await page.isVisible('#apiKeyRequired'), false);
    });

    it('puts the service’s refusal of a key left behind at the key field (FAKED reply)', async () => {
      const { page } = await setUp({ config: storedConfig({}, aiOn('http://127.0.0.1:9')) }, context);
      await page.route('**/api/config', (route) =>
        route.request().method() === 'PUT'
          ? route.fulfill({ status: 400, json: { error: 'API 地址换了，请重新填写 API Key。' } })
          : route.fallback(),
      );
      await page.fill('#username', 'bob');
      await submitAndWait(page);
      assert.match(await shownText(page, '#apiKeyCheck'), /^请重新填写 API Key/);
      assert.equal(await page.textContent('#error'), '');
      assert.equal((await marks(page, 'apiKey')).focused, true);
    });

    it('names a format mismatch at the address as soon as the format or the address changes', async () => {
      const fake = await fakeServer(provider());
      const { page } = await setUp({ config: storedConfig({}, aiOn(fake.url)) }, context);
      assert.equal(await page.isVisible('#apiUrlFormat'), false);

      await page.selectOption('#provider', 'anthropic');
      assert.equal(
        await shownText(page, '#apiUrlFormatText'),
        '地址的路径（…/chat/completions）是OpenAI 兼容格式的，和选的「Anthropic 官方格式」不一致。',
      );
      assert.equal(await page.textContent('#apiUrlFormatUrl'), fake.url + '/v1/messages');
      const address = await marks(page, 'apiUrl');
      assert.deepEqual([address.invalid, address.describedBy.includes('apiUrlFormatText')], [true, true]);

      // The service names the mismatch; the key, refused only because it went
      // the other form's way, is not judged.
      await runCheck(page, '#testAi', '#aiResult');
      // The page's own note already says it at the address, so it is not said twice there.
      assert.equal(await page.isVisible('#apiUrlCheck'), false);
      assert.equal(await page.isVisible('#apiKeyCheck'), false);
      assert.equal((await marks(page, 'apiKey')).invalid, false);
      assert.match(await page.textContent('#aiResult'), /^地址的路径/);
      assert.doesNotMatch(await page.textContent('#aiResult'), /API Key 被拒绝/);
      assert.equal((await marks(page, 'apiUrl')).focused, true);

      await page.click('#apiUrlFormatFix');
      assert.equal(await page.inputValue('#apiUrl'), fake.url + '/v1/messages');
      assert.equal(await page.isVisible('#apiUrlFormat'), false);
      assert.equal((await marks(page, 'apiUrl')).invalid, false);
      assert.equal(await page.isVisible('#apiUrlCheck'), false);

      // The other way round, as the address is typed.
      await page.selectOption('#provider', 'openai');
      assert.equal(await page.textContent('#apiUrlFormatUrl'), fake.url + '/v1/chat/completions');
      await page.fill('#apiUrl', 'https://relay.example/api/messages');
      assert.equal(await page.textContent('#apiUrlFormatUrl'), 'https://relay.example/api/v1/chat/completions');
      await page.fill('#apiUrl', 'https://relay.example/v1');
      assert.equal(await page.isVisible('#apiUrlFormat'), false);
    });

    it('marks the field at fault after a check, each problem beside its field', async () => {
      const fake = await fakeServer(provider());
      const { page } = await setUp({ config: storedConfig({}, aiOn(fake.url)) }, context);
      const cases = [
        // [arrange, fields marked in order, focused]
        [() => page.fill('#apiKey', 'sk-wrong'), ['apiKey'], 'apiKey'],
        [() => page.fill('#model', 'gpt-9'), ['model'], 'model'],
        // A base address with no model: both at once.
        [async () => {
          await page.fill('#apiUrl', fake.url);
          await page.fill('#model', '');
        }, ['apiUrl', 'model'], 'apiUrl'],
      ];
      for (const [arrange, fields, focused] of cases) {
        await page.fill('#apiUrl', fake.url + ENDPOINT);
        await page.fill('#apiKey', '');
        await page.fill('#model', 'gpt-4o-mini');
        await arrange();
        await runCheck(page, '#testAi', '#aiResult');
        const marked = [];
        for (const id of ['apiUrl', 'apiKey', 'model']) {
          const m = await marks(page, id);
          if (m.invalid) marked.push(id);
          if (m.invalid) assert.ok(m.describedBy.includes(`${id}Check`), id);
        }
        assert.deepEqual(marked, fields, fields.join());
        assert.equal(await page.evaluate(() => document.activeElement.id), focused, fields.join());
      }
      assert.equal(await shownText(page, '#apiUrlCheck'), '这个地址不是聊天接口的完整地址：可以改用下面建议的地址。');
      assert.equal(await shownText(page, '#modelCheck'), '请填写模型 ID，可以从服务商的模型列表里选。');
      assert.equal(await page.textContent('#suggestedUrl'), fake.url + ENDPOINT);
    });

    it('shows the listed models as a list to pick from, filtered by what is typed, and suggests the closest', async () => {
      const many = [...LISTED, ...Array.from({ length: 27 }, (_, i) => `model-${String(i).padStart(2, '0')}`)];
      const fake = await fakeServer(provider(many));
      const { page } = await setUp({ config: storedConfig({}, aiOn(fake.url, { model: 'gpt-4o-mni' })) }, context);
      await runCheck(page, '#testAi', '#aiResult');

      assert.equal(await page.isVisible('#modelList'), true);
      // One message about the model: the check's, with the near one a click away.
      assert.equal(await shownText(page, '#modelNearText'), null);
      assert.equal(await shownText(page, '#useModelNear'), '改用「gpt-4o-mini」');
      assert.equal((await marks(page, 'model')).invalid, true);
      assert.match(await shownText(page, '#modelCheck'), /^服务商不认识模型 gpt-4o-mni，或这个 Key 无权使用它。可以从模型列表里选一个。/);
      assert.equal(await page.textContent('#aiResult'), '测试没有通过：问题写在对应的输入框下面。');
      await page.click('#useModelNear');
      assert.equal(await page.inputValue('#model'), 'gpt-4o-mini');
      assert.equal(await page.isVisible('#modelNear'), false);

      // The list: all 30 with a picked one, scrolling in its own box, rows of 44 px.
      const box = await page.$eval('#modelList', (list) => ({
        rows: list.querySelectorAll('button').length,
        scrolls: list.scrollHeight > list.clientHeight,
        heights: [...list.querySelectorAll('button')].map((b) => b.getBoundingClientRect().height),
        pageWide: document.documentElement.scrollWidth > window.innerWidth,
      }));
      assert.equal(box.rows, 30);
      assert.equal(box.scrolls, true);
      assert.ok(box.heights.every((h) => h >= 44), JSON.stringify(box.heights));
      assert.equal(box.pageWide, false);

      // Typing filters it; the keyboard reaches it and picks from it.
      await page.fill('#model', 'MINI');
      assert.deepEqual(await page.$$eval('#modelList button', (b) => b.map((x) => x.textContent)), ['gpt-4o-mini', 'o3-mini']);
      await page.focus('#model');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'o3-mini');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#model'), 'o3-mini');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'model');

      // A near miss as it is typed; nothing near, no suggestion.
      await page.fill('#model', 'm-smal');
      assert.equal(await page.isVisible('#modelNear'), false);
      await page.fill('#model', 'o3-mni');
      assert.equal(await shownText(page, '#modelNearText'), '列表里没有「o3-mni」，最接近的是「o3-mini」。');
      await page.fill('#model', 'something-else-entirely');
      assert.equal(await page.isVisible('#modelNear'), false);
      assert.equal(await shownText(page, '#modelHint'), '列表里没有含「something-else-entirely」的模型，下面是测试取回的全部 30 个。');
      assert.equal(await page.$$eval('#modelList button', (b) => b.length), 30);
    });

    it('tests the music server without an account, and from the web page’s address', async () => {
      const music = await fakeServer(navidrome());
      const { page } = await setUp({ config: storedConfig({ serverUrl: music.url, username: '', password: '' }) }, context);
      // Where the check runs from is said once, as a hint, not in the result.
      assert.match(await shownText(page, '#navCheckHint'), /^测试是从 Melvo 服务所在的机器上发出的/);

      assert.equal(
        await runCheck(page, '#testNavidrome', '#navidromeResult'),
        '连上了 navidrome 0.53.3，但没有填用户名和密码，所以没有检查登录。',
      );
      assert.equal(await page.getAttribute('#navidromeResult', 'class'), 'check-result good');

      // Pasted from the browser: spotted as it is typed, and by the check.
      await page.fill('#serverUrl', music.url + '/app/#/album/3f1c/show');
      assert.equal(await shownText(page, '#suggestedServerUrl'), music.url);
      assert.equal(
        await runCheck(page, '#testNavidrome', '#navidromeResult'),
        `这是 Navidrome 网页的地址。按服务器地址 ${music.url} 测试：连上了 navidrome 0.53.3，但没有填用户名和密码，所以没有检查登录。`,
      );
      // Its colour matches its words: the server's address was reached.
      assert.equal(await page.getAttribute('#navidromeResult', 'class'), 'check-result good');
      assert.equal(await shownText(page, '#suggestedServerUrl'), music.url);
      await page.click('#useServerSuggestion');
      assert.equal(await page.inputValue('#serverUrl'), music.url);
      assert.equal(await page.isVisible('#serverSuggestion'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'serverUrl');
    });

    it('says the settings service is unreachable when a check cannot reach it, and clears old results after a save', async () => {
      const music = await fakeServer(navidrome());
      const { page } = await setUp({ config: storedConfig({ serverUrl: music.url }) }, context);
      await page.fill('#username', 'bob');
      assert.equal(await runCheck(page, '#testNavidrome', '#navidromeResult'), '用户名或密码错误。');
      // Saving what was just shown broken asks first.
      await page.click('#save');
      assert.equal(await shownText(page, '#checkWarningText'), '上次测试没有通过：用户名或密码错误。仍要保存吗？');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'saveAnyway');
      await page.click('#saveAnyway');
      await page.waitForFunction(() => document.getElementById('success').textContent !== '');
      assert.match(await page.textContent('#success'), /^已保存/);
      assert.equal(await page.textContent('#navidromeResult'), '');
      assert.equal(await page.isVisible('#checkWarning'), false);

      await page.route(`**${TEST_NAVIDROME}`, (route) => route.abort('connectionrefused'));
      assert.equal(
        await runCheck(page, '#testNavidrome', '#navidromeResult'),
        '连不上 Melvo 服务：它可能已停止或正在重启，请检查网络后重试。',
      );
    });

    it('fits the address placeholder in the field in both formats and keeps words whole in the footer', async () => {
      const { page } = await setUp({ config: storedConfig({}, aiOn('https://api.example.com')) }, context);
      await page.locator('#configPath').waitFor();
      for (const form of ['openai', 'anthropic']) {
        await page.selectOption('#provider', form);
        const fit = await page.$eval('#apiUrl', (input) => {
          const s = getComputedStyle(input);
          const ctx = document.createElement('canvas').getContext('2d');
          ctx.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
          const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
          return { text: input.placeholder, width: ctx.measureText(input.placeholder).width, room };
        });
        assert.ok(fit.width <= fit.room, `${form}: ${JSON.stringify(fit)}`);
        assert.match(await shownText(page, '#apiUrlHint'), form === 'openai' ? /chat\/completions$/ : /v1\/messages$/);
      }
      // A line of the footer may end inside a run of letters or digits only in the file's path.
      const broken = await page.$$eval('footer p', (paragraphs) => {
        const found = [];
        for (const p of paragraphs) {
          const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
          let last = null;
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (node.parentElement.closest('code')) {
              last = null;
              continue;
            }
            for (let i = 0; i < node.length; i++) {
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const top = range.getClientRects()[0]?.top;
              const ch = node.data[i];
              if (last && /[A-Za-z0-9]/.test(ch) && /[A-Za-z0-9]/.test(last.ch) && top !== last.top) found.push(last.ch + ch);
              last = { ch, top };
            }
          }
        }
        return found;
      });
      assert.deepEqual(broken, []);
    });

    it('rings Save with a colour that stands out from the button and the page, dark and light', async () => {
      for (const colorScheme of ['dark', 'light']) {
        const { page } = await setUp({ config: storedConfig() }, { ...context, colorScheme });
        await page.click('#username');
        await page.keyboard.type('x');
        // The ring is measured on the button as it rests, not hovered.
        await page.mouse.move(0, 0);
        await page.focus('#save');
        const measured = await page.$eval('#save', (save) => {
          const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
          const lum = (c) => {
            const [r, g, b] = rgb(c).map((v) => {
              const s = v / 255;
              return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
            });
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
          };
          const ratio = (a, b) => {
            const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
            return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
          };
          const s = getComputedStyle(save);
          const page = getComputedStyle(document.body).backgroundColor;
          return {
            visible: save.matches(':focus-visible'),
            style: s.outlineStyle,
            width: parseFloat(s.outlineWidth),
            button: ratio(s.outlineColor, s.backgroundColor),
            page: ratio(s.outlineColor, page),
          };
        });
        assert.equal(measured.visible, true, colorScheme);
        assert.equal(measured.style, 'solid', colorScheme);
        assert.ok(measured.width >= 2, colorScheme);
        assert.ok(measured.button >= 3, `${colorScheme}: ${JSON.stringify(measured)}`);
        assert.ok(measured.page >= 3, `${colorScheme}: ${JSON.stringify(measured)}`);
      }
    });

    it('takes screenshots of the marked fields, dark and light', async () => {
      const shots = path.join(BUILD_DIR, 'screenshots');
      fs.mkdirSync(shots, { recursive: true });
      const fake = await fakeServer(provider());
      const music = await fakeServer(navidrome());
      for (const colorScheme of ['dark', 'light']) {
        const { page } = await setUp(
          { config: storedConfig({ serverUrl: music.url, username: '', password: '' }, aiOn(fake.url, { model: 'gpt-4o-mni' })) },
          { ...context, colorScheme },
        );
        await page.fill('#serverUrl', music.url + '/app/');
        await runCheck(page, '#testNavidrome', '#navidromeResult');
        await page.selectOption('#provider', 'anthropic');
        await runCheck(page, '#testAi', '#aiResult');
        await page.locator('#navGroup').screenshot({ path: path.join(shots, `field-checks-music-${colorScheme}-${width}.png`) });
        await page.locator('#aiGroup').screenshot({ path: path.join(shots, `field-checks-ai-${colorScheme}-${width}.png`) });
        await page.locator('footer').screenshot({ path: path.join(shots, `field-checks-footer-${colorScheme}-${width}.png`) });
      }
    });
  });
}
