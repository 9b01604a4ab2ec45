// The two "测试连接" checks of the settings page against the real service, with
// a fake model provider and a fake Navidrome on loopback in this file.
// Replies the service never gives and a service that never answers at all
// can only be had from page.route(); those tests are under "FAKED" below.
'use strict';

const crypto = require('node:crypto');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, startFakeServer, storedConfig, stoppedClock, shownText } = require('./support');

const { setUp, later } = useBrowser();

const TEST_AI = '/api/config/test-ai';
const TEST_NAVIDROME = '/api/config/test-navidrome';

async function fakeServer(answer) {
  const server = await startFakeServer(answer);
  later(() => server.close());
  return server;
}

const STORED_KEY = 'sk-stored-0123456789';
const TYPED_KEY = 'sk-typed-9876543210';
const ENDPOINT = '/v1/chat/completions';
// A provider's public name: the service reaches it through a fake proxy.
const PUBLIC = 'http://api.example.com';
const LISTED = ['gpt-4o-mini', 'gpt-4o', 'o3-mini', 'gpt-4o-mini'];

// An OpenAI-compatible provider: GET /v1/models lists LISTED (with a repeat),
// POST /v1/chat/completions answers for a listed model, both only for one of
// `keys`; a refused key is echoed back, as some providers do. The model
// "broken" fails with markup in the provider's words.
function provider(keys = [STORED_KEY, TYPED_KEY]) {
  return ({ method, url, headers, body }) => {
    const call = `${method} ${url.pathname}`;
    if (call !== 'GET /v1/models' && call !== `POST ${ENDPOINT}`) return { status: 404, body: '404 page not found' };
    const key = (headers.authorization || '').replace(/^Bearer /, '');
    if (!keys.includes(key)) {
      return { status: 401, json: { error: { message: `Incorrect API key provided: ${key}.`, code: 'invalid_api_key' } } };
    }
    if (method === 'GET') return { json: { object: 'list', data: LISTED.map((id) => ({ id, object: 'model' })) } };
    const { model } = JSON.parse(body);
    if (model === 'broken') return { status: 500, json: { error: { message: '<b onmouseover="x">粗</b>' } } };
    if (!LISTED.includes(model)) {
      const message = `The model \`${model}\` does not exist or you do not have access to it.`;
      return { status: 404, json: { error: { message, code: 'model_not_found' } } };
    }
    const choice = { index: 0, message: { role: 'assistant', content: '好' }, finish_reason: 'stop' };
    return { json: { id: 'chatcmpl-1', object: 'chat.completion', model, choices: [choice] } };
  };
}

const chatKeys = (fake) =>
  fake.requests.filter((r) => r.method === 'POST').map((r) => r.headers.authorization.replace(/^Bearer /, ''));

const aiOn = (baseUrl) => ({ enabled: true, apiUrl: baseUrl + ENDPOINT, apiKey: STORED_KEY, model: 'gpt-4o-mini' });

const NAV_PASSWORD = 'pw-navidrome';
const SUBSONIC = { version: '1.16.1', type: 'navidrome', serverVersion: '0.53.3' };

// A Navidrome that knows one account and checks the salted token of a ping.
function navidrome() {
  return ({ url }) => {
    if (url.pathname !== '/rest/ping.view') return { status: 404, body: 'Not Found' };
    const q = url.searchParams;
    const token = crypto.createHash('md5').update(NAV_PASSWORD + q.get('s')).digest('hex');
    if (q.get('u') === 'alice' && q.get('t') === token) return { json: { 'subsonic-response': { status: 'ok', ...SUBSONIC } } };
    const error = { code: 40, message: 'Wrong username or password' };
    return { json: { 'subsonic-response': { status: 'failed', ...SUBSONIC, error } } };
  };
}

const TIMED_OUT = '等了 15 秒仍没有回应：请检查地址和网络。';
// A model on this machine or the home network may still be loading.
const TIMED_OUT_LOCAL = '等了 15 秒仍没有回应：模型可能还在加载，可以把等待时间调长后再试。';
const WORKED = (model) => new RegExp(`^连接成功：模型 ${model} 已回应，用时 \\d+ 毫秒。$`);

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

// The problems a check placed at the fields, each field's line joined.
const AT_FIELDS = '测试没有通过：问题写在对应的输入框下面。';
const fieldProblems = (page) =>
  page.$$eval('#apiUrlCheck, #apiKeyCheck, #modelCheck, #providerCheck', (lines) =>
    lines.filter((l) => !l.hidden).map((l) => l.textContent).join(' '));

// Asserts an outcome whose text is a string or a pattern.
function assertOutcome([text, colour], [shown, expected], what) {
  if (shown instanceof RegExp) assert.match(text, shown, what);
  else assert.equal(text, shown, what);
  assert.equal(colour, expected, what);
}

const bodies = (only, pathname) => only('POST', pathname).map((r) => r.body);

describe('AI check', () => {
  it('finds a base address, offers the endpoint and takes it in one click without saving', async () => {
    const fake = await fakeServer(provider());
    const stored = { enabled: true, apiUrl: 'https://api.example.com/v1/chat/completions', apiKey: 'sk-elsewhere', model: 'm' };
    const { page, service, saves, only } = await setUp({ config: storedConfig({}, stored) });
    await page.fill('#apiUrl', ` ${fake.url} `);
    await page.fill('#apiKey', ` ${TYPED_KEY} `);
    await page.fill('#model', ' gpt-4o-mini ');

    // The problem is said once, at the address; the line under the button points there.
    assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), [AT_FIELDS, 'bad']);
    assert.equal(
      await fieldProblems(page),
      '地址不对（HTTP 404）：这个地址上没有聊天接口。可以试试下面建议的地址。 服务商说：404 page not found。',
    );
    // The suggestion sits right under the address it would change.
    const under = await page.evaluate(() => {
      const field = document.getElementById('apiUrl').getBoundingClientRect();
      const box = document.getElementById('suggestion').getBoundingClientRect();
      return box.top - field.bottom;
    });
    assert.ok(under >= 0 && under < 120, `suggestion ${under}px below the address`);
    assert.deepEqual(bodies(only, TEST_AI), [
      `{"provider":"openai","apiUrl":"${fake.url}","apiKey":" ${TYPED_KEY} ","model":"gpt-4o-mini"}`,
    ]);
    const suggested = fake.url + ENDPOINT;
    assert.equal(await shownText(page, '#suggestedUrl'), suggested);

    await page.click('#useSuggestion');
    assert.equal(await page.inputValue('#apiUrl'), suggested);
    assert.equal(await page.isVisible('#suggestion'), false);
    // Taking the suggestion keeps what the check said.
    assert.equal(await shownText(page, '#aiResult'), AT_FIELDS);
    assert.equal(await page.isVisible('#dirty'), true);

    // The address taken is the one that works.
    assertOutcome(await runCheck(page, '#testAi', '#aiResult'), [WORKED('gpt-4o-mini'), 'good']);
    assert.equal(await page.isVisible('#suggestion'), false);
    assert.deepEqual(chatKeys(fake), [TYPED_KEY, TYPED_KEY]);
    assert.deepEqual(saves(), []);
    assert.equal(service.readConfig().aiRecommendation.apiUrl, stored.apiUrl);
  });

  it('says what went wrong in the service’s words, as text, green only when it worked', async () => {
    const fake = await fakeServer(provider());
    const { page } = await setUp({ config: storedConfig({}, aiOn(fake.url)) });
    const cases = [
      // [fields typed over the stored ones, shown, colour]
      [
        { apiKey: 'sk-wrong-key' },
        'API Key 被拒绝（HTTP 401）：请确认 Key 正确、没有过期，并且属于这个服务商。 服务商说：Incorrect API key provided: ***.',
        'bad',
      ],
      [
        { model: 'gpt-9' },
        '服务商不认识模型 gpt-9，或这个 Key 无权使用它。可以从模型列表里选一个。 服务商说：' +
          'The model `gpt-9` does not exist or you do not have access to it.',
        'bad',
      ],
      [{ model: 'broken' }, '服务商出错（HTTP 500）：请稍后再试。 服务商说：<b onmouseover="x">粗</b>。', 'bad'],
      [
        { apiUrl: 'http://127.0.0.1:1/v1/chat/completions', apiKey: 'sk-any' },
        '连不上 127.0.0.1:1：这个地址和端口上没有服务在监听，或网络不通。',
        'bad',
      ],
      [{ model: 'gpt-4o' }, WORKED('gpt-4o'), 'good'],
    ];
    for (const [fields, shown, colour] of cases) {
      const typed = { apiUrl: fake.url + ENDPOINT, apiKey: '', model: 'gpt-4o-mini', ...fields };
      for (const [id, value] of Object.entries(typed)) await page.fill(`#${id}`, value);
      const outcome = await runCheck(page, '#testAi', '#aiResult');
      // Said once: at the field it concerns, the line under the button
      // pointing there, or under the button when it concerns no one field.
      const atFields = await fieldProblems(page);
      if (atFields !== '') {
        assertOutcome(outcome, [AT_FIELDS, 'bad'], JSON.stringify(fields));
        assert.equal(atFields, shown, JSON.stringify(fields));
      } else {
        assertOutcome(outcome, [shown, colour], JSON.stringify(fields));
      }
      assert.equal(await page.locator('#aiResult *, #apiUrlCheck *, #apiKeyCheck *, #modelCheck *').count(), 0);
    }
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

  it('shows the service’s refusals as errors', async () => {
    const fake = await fakeServer(provider());
    const { page, service } = await setUp({ config: storedConfig({}, aiOn(fake.url)) });
    // The page never sends what the service refuses, so these two requests
    // are changed on their way; the replies are the service's own. (Chromium
    // sets Sec-Fetch-Site itself, so that request goes from the test's side.)
    const changed = [
      [
        (route) => route.continue({ postData: JSON.stringify({ ...JSON.parse(route.request().postData()), apiUrl: 'ftp://x' }) }),
        'AI API 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。',
      ],
      [
        async (route) => {
          const headers = { ...route.request().headers(), 'sec-fetch-site': 'cross-site' };
          return route.fulfill({ response: await route.fetch({ headers }) });
        },
        '跨站请求被拒绝。',
      ],
    ];
    for (const [change, shown] of changed) {
      await page.unrouteAll();
      await page.route((url) => url.pathname === TEST_AI, change);
      assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), [shown, 'bad']);
    }
    await page.unrouteAll();

    // Checks count against the AI allowance; spend the rest of it.
    for (let spent = 0; spent < 25; ++spent) {
      const res = await fetch(service.url + TEST_AI, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      if (res.status === 429) break;
    }
    assertOutcome(await runCheck(page, '#testAi', '#aiResult'), [/^请求过于频繁，请 \d+ 秒后再试。$/, 'bad']);
    assert.deepEqual(chatKeys(fake), []);
  });

  it('offers the models the provider listed while the model stays free to type', async () => {
    const fake = await fakeServer(provider());
    const { page } = await setUp({ config: storedConfig({}, aiOn(fake.url)) });
    assert.equal(await page.isVisible('#modelList'), false);

    await runCheck(page, '#testAi', '#aiResult');

    assert.deepEqual(await page.$$eval('#modelList button', (options) => options.map((o) => o.textContent)), [
      'gpt-4o',
      'gpt-4o-mini',
      'o3-mini',
    ]);
    assert.equal(await shownText(page, '#modelHint'), '测试取回了 3 个模型，可以在下面的列表里选，也可以自己填。');
    await page.fill('#model', 'my-own-model');
    assert.equal(await page.inputValue('#model'), 'my-own-model');
  });

  it('checks locally what it can before asking the service', async () => {
    // A public name, reached through the fake as a proxy: a model on this
    // machine may go without a key.
    const fake = await fakeServer(provider());
    const { page, only } = await setUp({ config: storedConfig({}, aiOn(PUBLIC)), env: { HTTP_PROXY: fake.url } });
    const cases = [
      // [arrange, shown, focused field]
      [() => page.fill('#apiUrl', ''), '先填好 API 地址再测试。', 'testAi'],
      [() => page.fill('#apiUrl', 'api.example.com'), '', 'apiUrl'],
      [() => page.click('#clearKey'), '已保存的 Key 标记为删除了，请填写新的 API Key 再测试。', 'apiKey'],
    ];
    for (const [arrange, shown, focused] of cases) {
      await arrange();
      await page.click('#testAi');
      assert.equal(await page.textContent('#aiResult'), shown);
      assert.equal(await page.evaluate(() => document.activeElement.id), focused);
      if (focused === 'apiUrl') await page.fill('#apiUrl', PUBLIC + ENDPOINT);
    }
    assert.deepEqual(bodies(only, TEST_AI), []);
    // A key typed over the removed one is checked.
    await page.fill('#apiKey', TYPED_KEY);
    assertOutcome(await runCheck(page, '#testAi', '#aiResult'), [WORKED('gpt-4o-mini'), 'good']);
    assert.deepEqual(chatKeys(fake), [TYPED_KEY]);

    // Without a stored key an empty field is refused too.
    const unkeyed = await setUp({
      config: storedConfig({}, { ...aiOn(PUBLIC), apiKey: '' }), env: { HTTP_PROXY: fake.url },
    });
    await unkeyed.page.click('#testAi');
    assert.equal(await unkeyed.page.textContent('#aiResult'), '先填好 API Key 再测试。');
    assert.deepEqual(bodies(unkeyed.only, TEST_AI), []);
  });
});

describe('the stored key', () => {
  it('is used for the address it was stored with when the key field is left empty', async () => {
    const fake = await fakeServer(provider());
    // The other server has a public name, reached through this proxy.
    const other = await fakeServer(provider());
    const sources = [
      ['file', { config: storedConfig({}, aiOn(fake.url)), env: { HTTP_PROXY: other.url } }],
      [
        'environment',
        {
          config: storedConfig({}, { enabled: true, model: 'gpt-4o-mini' }),
          env: { AI_API_URL: fake.url + ENDPOINT, AI_API_KEY: STORED_KEY, HTTP_PROXY: other.url },
        },
      ],
    ];
    for (const [source, serviceOptions] of sources) {
      fake.requests.length = 0;
      const { page, service, only } = await setUp(serviceOptions);
      const loaded = await (await fetch(`${service.url}/api/config`)).json();
      assert.equal(loaded.config.aiRecommendation.apiKeySet, true, source);
      assert.equal(await page.inputValue('#apiKey'), '', source);

      assertOutcome(await runCheck(page, '#testAi', '#aiResult'), [WORKED('gpt-4o-mini'), 'good'], source);
      assert.equal(JSON.parse(bodies(only, TEST_AI)[0]).apiKey, '', source);
      assert.deepEqual(chatKeys(fake), [STORED_KEY], source);

      // Another server: the page asks for the key at its field before any
      // request (the service would keep the key back too).
      await page.fill('#apiUrl', PUBLIC + ENDPOINT);
      await page.click('#testAi');
      assert.match(await shownText(page, '#apiKeyCheck'), /^请重新填写 API Key/, source);
      assert.equal(bodies(only, TEST_AI).length, 1, source);
      assert.deepEqual(other.requests, [], source);
    }
  });

  it('never reaches the page, not even when the provider refuses it and says it back', async () => {
    const fake = await fakeServer(provider([]));
    const { page } = await setUp({ config: storedConfig({}, aiOn(fake.url)) });
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === TEST_AI);

    assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), [AT_FIELDS, 'bad']);
    assert.equal(
      await shownText(page, '#apiKeyCheck'),
      'API Key 被拒绝（HTTP 401）：请确认 Key 正确、没有过期，并且属于这个服务商。 服务商说：Incorrect API key provided: ***.',
    );
    assert.deepEqual(chatKeys(fake), [STORED_KEY]);
    assert.equal((await (await reply).text()).includes(STORED_KEY), false);
  });
});

describe('Navidrome check', () => {
  it('signs in with the stored password on its own server only, and says when the password is wrong', async () => {
    const nav = await fakeServer(navidrome());
    const other = await fakeServer(navidrome());
    const { page, only } = await setUp({ config: storedConfig({ serverUrl: nav.url, username: 'alice', password: NAV_PASSWORD }) });
    await page.fill('#serverUrl', ` ${nav.url}/ `);
    await page.fill('#username', ' alice ');
    // An empty password means the stored one.
    await page.fill('#password', '');
    assert.deepEqual(await runCheck(page, '#testNavidrome', '#navidromeResult'), [
      '连接成功：navidrome 0.53.3 接受了这个账号。',
      'good',
    ]);
    assert.deepEqual(bodies(only, TEST_NAVIDROME), [`{"serverUrl":"${nav.url}/","username":"alice","password":""}`]);

    await page.fill('#password', 'wrong');
    assert.deepEqual(await runCheck(page, '#testNavidrome', '#navidromeResult'), ['用户名或密码错误。', 'bad']);
    assert.equal(nav.requests.length, 2);
    assert.ok(nav.requests.every((r) => !r.url.search.includes(NAV_PASSWORD)));

    await page.fill('#password', '');
    await page.fill('#serverUrl', other.url);
    assert.deepEqual(await runCheck(page, '#testNavidrome', '#navidromeResult'), [
      '请填写密码：已保存的密码只会发往保存它时的地址。',
      'bad',
    ]);
    assert.deepEqual(other.requests, []);

    // Changing what was checked makes the outcome stale.
    await page.fill('#password', 'x');
    assert.equal(await shownText(page, '#navidromeResult'), null);

    await page.fill('#serverUrl', '');
    await page.click('#testNavidrome');
    assert.equal(await page.textContent('#navidromeResult'), '先填好服务器地址再测试。');
    assert.equal(only('POST', TEST_NAVIDROME).length, 3);
  });
});

describe('a far end that never answers', () => {
  it('ends both checks with the service’s own time-out and gives the buttons back', async () => {
    // One silent server stands in for the provider and for Navidrome.
    const silent = await fakeServer(() => 'hang');
    // The owner's limit of 1 s still leaves the check its own 15 s.
    const { page, only } = await setUp({
      config: storedConfig({ serverUrl: silent.url }, { ...aiOn(silent.url), timeoutSeconds: 1 }),
    });
    const checks = [
      // [button, result, endpoint, shown at the end]
      ['#testAi', '#aiResult', TEST_AI, TIMED_OUT_LOCAL],
      ['#testNavidrome', '#navidromeResult', TEST_NAVIDROME, TIMED_OUT],
    ];
    for (const [button] of checks) await page.click(button);
    for (const [button, result] of checks) {
      assert.equal(await page.isDisabled(button), true);
      // The AI check counts the seconds passed once one has.
      const [text, colour] = await outcome(page, result);
      assert.match(text, /^正在测试…(已等待 \d+ 秒)?$/);
      assert.equal(colour, '');
      // A second click while it runs sends nothing more.
      await page.click(button, { force: true });
    }

    await page.waitForFunction(
      (buttons) => buttons.every((b) => !document.querySelector(b).disabled),
      checks.map(([button]) => button),
    );
    // The texts are the service's, so it gave up before the page's own 20 s.
    for (const [, result, endpoint, shown] of checks) {
      assert.deepEqual(await outcome(page, result), [shown, 'bad']);
      assert.equal(only('POST', endpoint).length, 1);
    }
  });
});

// FAKED: page.route() answers in place of the service below.

// Answers every POST to `pathname` with `reply` (route.fulfill options), or
// never when reply is 'hang'; returns the bodies sent.
async function fakeCheck(page, pathname, reply) {
  const sent = [];
  await page.route(
    (url) => url.pathname === pathname,
    (route) => {
      sent.push(route.request().postData());
      if (reply !== 'hang') return route.fulfill(reply);
      return undefined;
    },
  );
  return sent;
}

describe('FAKED: replies the service never gives', () => {
  it('are shown as failures, or with the page’s own words when the message is missing', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn('https://api.example.com')) });
    const replies = [
      // [reply, shown, colour]
      [{ status: 500, contentType: 'text/html', body: '<h1>x</h1>' }, '测试失败：HTTP 500。', 'bad'],
      [{ json: { message: 'no ok field' } }, '测试失败：服务的回复看不懂。', 'bad'],
      [{ json: { ok: true } }, '连接正常。', 'good'],
      [{ json: { ok: false } }, '连接失败。', 'bad'],
    ];
    for (const [reply, shown, colour] of replies) {
      await page.unrouteAll();
      await fakeCheck(page, TEST_AI, reply);
      assert.deepEqual(await runCheck(page, '#testAi', '#aiResult'), [shown, colour], JSON.stringify(reply));
    }
  });

  it('keep only the model ids that are text, once each', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn('https://api.example.com')) });
    await fakeCheck(page, TEST_AI, { json: { ok: true, models: ['gpt-4o-mini', 'gpt-4o', 'gpt-4o-mini', 7, ''] } });
    await runCheck(page, '#testAi', '#aiResult');
    assert.deepEqual(await page.$$eval('#modelList button', (options) => options.map((o) => o.textContent)), ['gpt-4o-mini', 'gpt-4o']);
    assert.equal(await shownText(page, '#modelHint'), '测试取回了 2 个模型，可以在下面的列表里选，也可以自己填。');
  });
});

// A TLS failure at a public host needs a proxy in front of the service, which
// the integration tests have; here only what the page makes of the reply.
describe('FAKED: a plain-http suggestion', () => {
  it('shows the warning beside the suggestion when there is one, and nothing else otherwise', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn('https://api.example.com')) });
    const warning = '这个地址不加密，API Key 会以明文传出';
    const failed = { ok: false, message: '和 api.example.com:443 的 TLS 握手失败。', suggestedApiUrl: 'http://api.example.com' };
    await fakeCheck(page, TEST_AI, { json: { ...failed, suggestionWarning: warning } });
    await runCheck(page, '#testAi', '#aiResult');
    assert.equal(await shownText(page, '#suggestedUrl'), 'http://api.example.com');
    assert.equal(await shownText(page, '#suggestionWarning'), warning);

    await page.unrouteAll();
    await fakeCheck(page, TEST_AI, { json: { ...failed, suggestedApiUrl: 'http://192.168.1.2' } });
    await runCheck(page, '#testAi', '#aiResult');
    assert.equal(await shownText(page, '#suggestedUrl'), 'http://192.168.1.2');
    assert.equal(await page.isVisible('#suggestionWarning'), false);
  });
});

describe('FAKED: a service that never answers', () => {
  // The AI check waits for the service's default limit (30 s) and 10 s more
  // when the owner set none.
  for (const [name, pathname, button, result, seconds] of [
    ['AI', TEST_AI, '#testAi', '#aiResult', 40],
    ['Navidrome', TEST_NAVIDROME, '#testNavidrome', '#navidromeResult', 20],
  ]) {
    it(`gives its button back after ${seconds} seconds (${name})`, async () => {
      const { page } = await setUp({ config: storedConfig({}, aiOn('https://api.example.com')) }, undefined, {
        beforeGoto: stoppedClock,
      });
      const sent = await fakeCheck(page, pathname, 'hang');
      await page.click(button);
      while (sent.length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
      assert.equal(await page.isDisabled(button), true);
      assert.deepEqual(await outcome(page, result), ['正在测试…', '']);
      // A second click while it runs sends nothing more.
      await page.click(button, { force: true });

      await page.clock.fastForward(seconds * 1000 - 1000);
      assert.equal(await page.isDisabled(button), true);
      await page.clock.fastForward(1500);
      await page.waitForFunction((b) => !document.querySelector(b).disabled, button);

      assert.deepEqual(await outcome(page, result), [`测试超时：${seconds} 秒内没有结果，已停止等待。`, 'bad']);
      assert.equal(sent.length, 1);
    });
  }
});
