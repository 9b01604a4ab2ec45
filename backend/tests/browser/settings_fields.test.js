// The settings page's own checks and texts: address messages at their field,
// the stored API key, stale results, unsaved changes and the service's notes.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, storedConfig, editLoadReply, submitAndWait, shownText } = require('./support');

const { setUp } = useBrowser();

const SAVED = '已保存。回到播放器刷新页面即生效。';
const SAVED_AI_ON = '已保存。AI 电台已启用，回到播放器下次开电台时生效。';
// 'sk-stored' is too short to show any of itself.
const KEY_KEPT = '已保存的 Key。留空继续用它，填了新的就替换它。';
const KEY_WILL_CLEAR = '保存后会删除已保存的 API Key。AI 电台开着，填上新的 Key 之前 AI 不会真的启用。';
const missingWarning = (names) => 'AI 电台开着，还缺：' + names.join('、') + '。其他设置已照常保存，补上之前 AI 不会真的启用。';

const NO_SCHEME = '地址缺少开头的 http:// 或 https://。';
const ADDRESS_CASES = [
  // [typed, message under the field (null: fine), address that "补上 http://" puts in]
  ['http://10.0.0.2:4533', null],
  ['  HTTPS://Music.Example.com/base/ ', null],
  ['http://[::1]:4533', null],
  ['http://nas:4533/有 空格', null],
  ['', null],
  ['10.0.0.2:4533', NO_SCHEME, 'http://10.0.0.2:4533'],
  ['nas.local/music', NO_SCHEME, 'http://nas.local/music'],
  ['http:/10.0.0.2', '地址开头要写成 http:// 或 https://（冒号后面两个斜杠）。'],
  ['ftp://10.0.0.2', '只支持 http:// 或 https:// 开头的地址，不支持「ftp://」。'],
  ['http://bob:pw@10.0.0.2:4533', '地址里不要带账号密码（@ 和它前面的部分）。'],
  ['http://:4533', '地址里缺少服务器的 IP 地址或域名。'],
  ['http://10.0.0.2:45 33', '端口里有空格，端口只能是数字。'],
  ['10.0.0.2:45 33', '端口里有空格，端口只能是数字。'],
  ['http://10.0.0.2:4533x', '端口只能是数字。'],
  ['http://my nas:4533', '服务器名里有空格，请删掉。'],
  ['http://nas<1>:4533', '服务器名里不能有「<」。'],
  [
    'http://音乐.例子:4533',
    `服务器名里有中文等非英文字符，服务不认这种写法。请改用服务器的 IP 地址，或者把服务器名写成「${new URL('http://音乐.例子').hostname}」。`,
  ],
  ['http://10.0.0.2：4533', '地址里有全角字符「：」，请切换到英文输入法后重新输入。'],
  ['http://[::1', 'IPv6 地址的写法不对，应写成 [2001:db8::1] 这样。'],
];
// Addresses the page refuses although the service would store them.
const STRICTER_THAN_SERVICE = ['http://10.0.0.2:99999'];

// What is shown under an address field: message, invalid flag, description and fix.
const fieldProblem = (page, id) =>
  page.evaluate((fieldId) => {
    const input = document.getElementById(fieldId);
    const message = document.getElementById(`${fieldId}Error`);
    const fix = document.getElementById(`${fieldId}Fix`);
    const shown = message.offsetParent !== null;
    return {
      message: shown ? message.textContent : null,
      invalid: input.getAttribute('aria-invalid'),
      describedBy: (input.getAttribute('aria-describedby') || '').split(' ').includes(message.id),
      fix: fix.offsetParent !== null,
    };
  }, id);

describe('address checks', () => {
  it('say at the field what is wrong when it loses focus, as the service would judge', async () => {
    const { page, service } = await setUp();
    for (const [typed, message, fix] of ADDRESS_CASES) {
      await page.fill('#serverUrl', typed);
      await page.press('#serverUrl', 'Tab');
      assert.deepEqual(
        await fieldProblem(page, 'serverUrl'),
        { message, invalid: message === null ? null : 'true', describedBy: message !== null, fix: fix !== undefined },
        typed,
      );
      // The service reaches the same verdict.
      const res = await fetch(`${service.url}/api/config`, { method: 'PUT', body: JSON.stringify({ serverUrl: typed }) });
      assert.equal(res.status, message === null ? 200 : 400, `service on ${typed}`);
    }
    for (const typed of STRICTER_THAN_SERVICE) {
      await page.fill('#serverUrl', typed);
      await page.press('#serverUrl', 'Tab');
      assert.equal((await fieldProblem(page, 'serverUrl')).message, '端口不能大于 65535。');
    }
  });

  it('offer the missing http:// and drop a message as soon as its field changes', async () => {
    const { page } = await setUp({ config: storedConfig({}, { enabled: true }) });
    await page.fill('#apiUrl', 'api.example.com/v1/chat/completions');
    await page.press('#apiUrl', 'Tab');
    assert.equal((await fieldProblem(page, 'apiUrl')).message, NO_SCHEME);

    await page.click('#apiUrlFix');
    assert.equal(await page.inputValue('#apiUrl'), 'http://api.example.com/v1/chat/completions');
    assert.deepEqual(await fieldProblem(page, 'apiUrl'), { message: null, invalid: null, describedBy: false, fix: false });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'apiUrl');

    await page.fill('#serverUrl', 'nas:45 33');
    await page.press('#serverUrl', 'Tab');
    assert.notEqual((await fieldProblem(page, 'serverUrl')).message, null);
    await page.type('#serverUrl', '3');
    const cleared = await fieldProblem(page, 'serverUrl');
    assert.deepEqual(cleared, { message: null, invalid: null, describedBy: false, fix: false });
    // The hint stays tied to the field.
    assert.equal(await page.getAttribute('#serverUrl', 'aria-describedby'), 'navHint');
  });

  it('stop a save at the first bad field, one field after the other', async () => {
    // The stored key belongs to the address that the fix below restores.
    const { page, saves } = await setUp({
      config: storedConfig({}, { enabled: true, apiUrl: 'http://api.example.com/v1', apiKey: 'sk-stored', model: 'm' }),
    });
    await page.fill('#serverUrl', 'http://bob@nas:4533');
    await page.fill('#apiUrl', 'api.example.com');

    await page.click('#save');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'serverUrl');
    assert.notEqual((await fieldProblem(page, 'serverUrl')).message, null);
    assert.equal((await fieldProblem(page, 'apiUrl')).message, NO_SCHEME);

    await page.fill('#serverUrl', 'http://nas:4533');
    await page.click('#save');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'apiUrl');
    assert.deepEqual(saves(), []);

    await page.click('#apiUrlFix');
    await submitAndWait(page);
    assert.equal(saves().length, 1);
    assert.equal(await shownText(page, '#error'), null);
  });
});

describe('stored API key', () => {
  const aiOn = { enabled: true, apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'sk-stored', model: 'm' };
  const bodyWith = (extra) =>
    '{"serverUrl":"http://10.0.0.1:4533","username":"alice","password":"pw",' +
    '"aiRecommendation":{"enabled":false,"provider":"openai","apiUrl":"https://x.example/v1/chat/completions",' +
    `"apiKey":"","model":"m"${extra}}}`;

  it('says it is kept, and sends clearApiKey only when the owner asked to remove it', async () => {
    const { page, service, saves } = await setUp({ config: storedConfig({}, aiOn) });
    assert.equal(await shownText(page, '#keyStoredText'), KEY_KEPT);
    assert.equal(await page.isVisible('#apiKeyRequired'), false);
    assert.equal(await page.getAttribute('#apiKey', 'aria-describedby'), 'keyStoredText');

    await page.click('#clearKey');
    assert.equal(await shownText(page, '#keyStoredText'), KEY_WILL_CLEAR);
    assert.equal(await page.isVisible('#apiKeyRequired'), true);
    assert.match(await page.getAttribute('#apiKey', 'placeholder'), /^例如 /);
    assert.equal(await page.isVisible('#dirty'), true);

    // Marked and taken back: the usual body, and the key stays.
    assert.equal(await page.textContent('#clearKey'), '撤销清除');
    await page.click('#clearKey');
    assert.equal(await shownText(page, '#keyStoredText'), KEY_KEPT);
    await page.click('#aiEnabled');
    await submitAndWait(page);
    assert.equal(saves()[0].body, bodyWith(''));
    assert.equal(service.readConfig().aiRecommendation.apiKey, aiOn.apiKey);

    // Marked and saved: the service removes the key.
    await page.click('#aiEnabled');
    await page.click('#clearKey');
    await page.click('#aiEnabled');
    await submitAndWait(page);
    assert.equal(saves()[1].body, bodyWith(',"clearApiKey":true'));
    assert.equal(service.readConfig().aiRecommendation.apiKey, '');
    assert.equal(await page.isVisible('#keyStored'), false);
  });

  it('shows nothing about a stored key when there is none', async () => {
    const { page } = await setUp({ config: storedConfig({}, { enabled: true }) });
    assert.equal(await page.isVisible('#keyStored'), false);
    assert.equal(await page.isVisible('#apiKeyRequired'), true);
    assert.equal(await page.getAttribute('#apiKey', 'aria-describedby'), null);
  });

  it('lets both secrets be shown and hidden again', async () => {
    const { page } = await setUp({ config: storedConfig({}, { enabled: true }) });
    for (const [field, toggle, name] of [
      ['#password', '#passwordToggle', '密码'],
      ['#apiKey', '#apiKeyToggle', ' API Key'],
    ]) {
      await page.click(toggle);
      assert.equal(await page.getAttribute(field, 'type'), 'text');
      assert.equal(await page.textContent(toggle), '隐藏');
      assert.equal(await page.getAttribute(toggle, 'aria-label'), '隐藏' + name);
      await page.click(toggle);
      assert.equal(await page.getAttribute(field, 'type'), 'password');
      assert.equal(await page.textContent(toggle), '显示');
      assert.equal(await page.getAttribute(toggle, 'aria-label'), '显示' + name);
    }
  });

  it('takes no more than the service keeps', async () => {
    const { page } = await setUp({ config: storedConfig({}, { enabled: true }) });
    for (const [field, limit] of [
      ['#apiKey', 4096],
      ['#password', 300],
      ['#serverUrl', 300],
      ['#username', 300],
      ['#apiUrl', 300],
      ['#model', 300],
    ]) {
      await page.fill(field, 'k'.repeat(limit + 10));
      assert.equal((await page.inputValue(field)).length, limit, field);
    }
  });
});

describe('stale results and unsaved changes', () => {
  it('clear the last result and mark the form as changed on every kind of edit', async () => {
    const { page } = await setUp({
      config: storedConfig({}, { enabled: true, apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'k', model: 'm' }),
    });
    const edits = [
      ['typing', () => page.fill('#username', 'bob')],
      ['a secret', () => page.fill('#apiKey', 'sk-new')],
      ['the format', () => page.selectOption('#provider', 'anthropic')],
      ['the switch', () => page.click('#aiEnabled')],
    ];
    // Save has something to save only after an edit.
    assert.equal(await page.isDisabled('#save'), true);
    await page.fill('#password', 'pw2');
    for (const [name, edit] of edits) {
      await submitAndWait(page);
      assert.notEqual(await shownText(page, '#success'), null, name);
      assert.equal(await page.isVisible('#dirty'), false, name);
      await edit();
      assert.equal(await shownText(page, '#success'), null, name);
      assert.equal(await page.isVisible('#dirty'), true, name);
    }
    // Taken back, an edit is no change.
    await page.click('#aiEnabled');
    assert.equal(await page.isVisible('#dirty'), false);

    // An incomplete AI section saves with a warning; a failed save's error
    // line goes on the next edit.
    await page.fill('#model', '');
    await submitAndWait(page);
    assert.equal(await shownText(page, '#aiIncomplete'), missingWarning(['模型 ID']));
    await page.fill('#model', 'm');
    await page.route('**/api/config', (route) =>
      route.request().method() === 'PUT' ? route.fulfill({ status: 500, json: { error: 'x' } }) : route.fallback(),
    );
    await submitAndWait(page);
    assert.equal(await shownText(page, '#error'), 'x。');
    await page.fill('#model', 'm2');
    assert.equal(await shownText(page, '#error'), null);
    assert.equal(await page.isVisible('#dirty'), true);
  });

  it('asks before the page is left with unsaved changes', async () => {
    const { page, service } = await setUp({ config: storedConfig() });
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.type());
      dialog.dismiss();
    });

    await page.fill('#username', 'bob');
    await page.click('header a');
    assert.deepEqual(dialogs, ['beforeunload']);
    assert.equal(new URL(page.url()).pathname, '/server-config');
    assert.equal(await page.inputValue('#username'), 'bob');

    await submitAndWait(page);
    await Promise.all([page.waitForURL(`${service.url}/`), page.click('header a')]);
    assert.deepEqual(dialogs, ['beforeunload']);
  });
});

describe('words', () => {
  it('gives example placeholders that follow the chosen format', async () => {
    const { page } = await setUp({ config: storedConfig({}, { enabled: true }) });
    for (const [format, apiUrl, model] of [
      ['anthropic', 'https://api.anthropic.com/v1/messages', 'claude-sonnet-4-5'],
      ['openai', 'https://api.openai.com/v1/chat/completions', 'gpt-4o-mini'],
    ]) {
      await page.selectOption('#provider', format);
      // The whole example is in the hint; the placeholder, short enough for a phone, gives its end.
      assert.equal(await page.getAttribute('#apiUrl', 'placeholder'), '例如 https://…' + new URL(apiUrl).pathname);
      assert.equal(await page.textContent('#apiUrlHint'), '填完整的接口地址，例如 ' + apiUrl);
      assert.equal(await page.getAttribute('#model', 'placeholder'), '例如 ' + model);
    }
    const placeholders = await page.$$eval('input[placeholder]', (inputs) => inputs.map((i) => i.placeholder));
    assert.ok(placeholders.length >= 4);
    for (const placeholder of placeholders) assert.match(placeholder, /^例如 /);
  });

  it('does not warn about the queue when the first address is saved', async () => {
    const { page } = await setUp({
      config: storedConfig({ serverUrl: '' }, { enabled: true, apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'k', model: 'm' }),
    });
    await page.fill('#serverUrl', 'http://10.0.0.2:4533');
    await submitAndWait(page);
    assert.equal(await shownText(page, '#success'), SAVED_AI_ON);
  });
});

describe('notes from the service', () => {
  it('shows an unreadable file above the form, a save notice, and a refused key', async () => {
    const problem = '配置文件不是合法的 JSON，已按空配置显示。';
    const { page } = await setUp({ config: storedConfig() }, undefined, {
      beforeGoto: (p) =>
        editLoadReply(p, (data) => {
          data.fileProblem = problem;
        }),
    });
    assert.equal(await shownText(page, '#fileProblem'), problem);
    const line = await page.locator('#fileProblem').boundingBox();
    assert.ok(line.y + line.height <= (await page.locator('#form').boundingBox()).y);

    const notice = '读不了的旧文件已改名为 config.json.broken 保留。';
    await page.unrouteAll();
    await page.route('**/api/config', (route) =>
      route.request().method() === 'PUT'
        ? route.fulfill({ json: { aiUsable: false, configFile: '/x/config.json', notice, ok: true } })
        : route.fallback(),
    );
    // A save over a file that cannot be used asks first, and its notice is a warning.
    await page.click('#save');
    await page.click('#replaceYes');
    await page.waitForFunction(() => document.getElementById('success').textContent !== '');
    assert.equal(await shownText(page, '#success'), SAVED + '\n' + notice);
    assert.equal(await page.getAttribute('#success', 'class'), 'msg warn');
    // The reload no longer reports a problem.
    assert.equal(await shownText(page, '#fileProblem'), null);

    const refused = 'API 地址换了，请重新填写 API Key。';
    await page.unrouteAll();
    await page.route('**/api/config', (route) =>
      route.request().method() === 'PUT' ? route.fulfill({ status: 400, json: { error: refused } }) : route.fallback(),
    );
    await page.click('#aiEnabled');
    await page.fill('#apiUrl', 'https://y.example/v1/chat/completions');
    await page.fill('#apiKey', 'sk-typed');
    await page.fill('#model', 'm');
    await submitAndWait(page);
    // Said at the key field, which it is about.
    assert.match(await shownText(page, '#apiKeyCheck'), /^请重新填写 API Key/);
    assert.equal(await shownText(page, '#error'), null);
    assert.equal(await page.inputValue('#apiKey'), 'sk-typed');
  });
});
