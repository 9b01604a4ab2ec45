// The settings page in a real browser against the real service.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BUILD_DIR, useBrowser, storedConfig, editLoadReply, submitAndWait, shownText } = require('./support');

const HINT_TAIL = '地址要填浏览器能直接访问的，密码填了会下发到浏览器。';
const HINT_NO_ADDRESS = '地址留空：打开 Melvo 时需要自己填地址、用户名和密码。' + HINT_TAIL;
const HINT_COMPLETE = '三项齐全：打开 Melvo 会自动登录，不再显示登录页。' + HINT_TAIL;
const HINT_ADDRESS_ONLY = '只填了地址：登录页会锁定这个地址，只问你用户名和密码。' + HINT_TAIL;

const SAVED_SERVER_CHANGED =
  '已保存。Navidrome 地址变了，回到播放器后整页刷新（PWA 请退出重开）就会切到新服务器，当前播放队列会被清空。';
const SAVED_AI_ON = '已保存。AI 电台已启用，回到播放器下次开电台时生效。';
const SAVED = '已保存。回到播放器刷新页面即生效。';
const READ_ONLY_WARNING =
  '当前拿不到应用文稿目录的写权限，不能在这里保存。请在微服里确认已授予 Melvo 的「私有文稿」权限，' +
  '或者用页面下方的「复制为 JSON」自己放文件。';
const missingWarning = (names) => 'AI 电台开着，还缺：' + names.join('、') + '。其他设置已照常保存，补上之前 AI 不会真的启用。';

// The placeholders give the end of the example; the hint under the field the whole of it.
const OPENAI_ENDPOINT = 'https://…/v1/chat/completions';
const ANTHROPIC_ENDPOINT = 'https://…/v1/messages';

const { setUp, later } = useBrowser();

describe('loading', () => {
  it('fills the form from the stored configuration and never shows the key', async () => {
    const { page, service, pageErrors } = await setUp({
      config: storedConfig(
        {},
        { enabled: true, provider: 'anthropic', apiUrl: 'https://a.example/v1/messages', apiKey: 'sk-secret-1', model: 'claude-x' },
      ),
    });

    assert.equal(await page.title(), 'Melvo 服务器与 AI 设置');
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    assert.match(await page.getAttribute('meta[name=robots]', 'content'), /noindex/);
    assert.match(await page.getAttribute('meta[name=viewport]', 'content'), /width=device-width/);
    assert.equal(await page.isVisible('#loading'), false);

    assert.equal(await page.inputValue('#serverUrl'), 'http://10.0.0.1:4533');
    assert.equal(await page.inputValue('#username'), 'alice');
    assert.equal(await page.inputValue('#password'), 'pw');
    assert.equal(await page.getAttribute('#aiEnabled', 'aria-checked'), 'true');
    assert.equal(await page.isVisible('#aiFields'), true);
    assert.equal(await page.isVisible('#aiOffHint'), false);
    assert.equal(await page.inputValue('#provider'), 'anthropic');
    assert.equal(await page.inputValue('#apiUrl'), 'https://a.example/v1/messages');
    assert.equal(await page.inputValue('#model'), 'claude-x');
    assert.equal(await page.inputValue('#apiKey'), '');
    assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '留空表示不修改');
    assert.equal(await page.getAttribute('#apiUrl', 'placeholder'), '例如 ' + ANTHROPIC_ENDPOINT);
    assert.equal(await page.textContent('#navHint'), HINT_COMPLETE);
    assert.equal(await page.textContent('#status'), 'AI 电台当前状态：已启用');
    assert.equal(await page.textContent('#configPath'), '配置文件：' + path.join(service.documents, 'config.json'));
    assert.equal(await shownText(page, '#warning'), null);
    assert.equal(await shownText(page, '#error'), null);
    assert.ok(!(await page.content()).includes('sk-secret-1'));

    await page.selectOption('#provider', 'openai');
    assert.equal(await page.getAttribute('#apiUrl', 'placeholder'), '例如 ' + OPENAI_ENDPOINT);
    assert.deepEqual(pageErrors, []);
  });

  it('starts with AI off, the off-hint and a key-shaped placeholder when nothing is stored', async () => {
    const { page } = await setUp();

    assert.equal(await page.getAttribute('#aiEnabled', 'aria-checked'), 'false');
    assert.equal(await page.isVisible('#aiFields'), false);
    assert.equal(
      await page.textContent('#aiOffHint'),
      '关闭时电台模式照常能用：补歌按 Navidrome 相似歌曲 → 历史共现（过去常和这首一起听的）→ 同歌手 → 随机 的顺序兜底。' +
        '开启 AI 只是在最前面多加一步"先让 AI 挑几位风格接近的歌手"。',
    );
    assert.equal(await page.inputValue('#provider'), 'openai');
    assert.equal(await page.getAttribute('#apiUrl', 'placeholder'), '例如 ' + OPENAI_ENDPOINT);
    const keyPlaceholder = await page.getAttribute('#apiKey', 'placeholder');
    assert.notEqual(keyPlaceholder, '留空表示不修改');
    assert.match(keyPlaceholder, /^例如 sk-/);
    assert.equal(await page.textContent('#navHint'), HINT_NO_ADDRESS);
    assert.equal(await page.textContent('#status'), 'AI 电台当前状态：未启用');
  });

  it('bypasses the cache and asks for JSON', async () => {
    const seen = [];
    await setUp(undefined, undefined, {
      beforeGoto: (page) =>
        page.on('request', (r) => {
          if (r.url().endsWith('/api/config')) seen.push(r.allHeaders());
        }),
    });

    assert.equal(seen.length, 1);
    const headers = await seen[0];
    assert.equal(headers.accept, 'application/json');
    // Only a bypassed cache makes the browser send this.
    assert.equal(headers['cache-control'], 'no-cache');
  });
});

describe('Navidrome hint', () => {
  it('follows the three fields on every keystroke', async () => {
    const { page } = await setUp();
    const cases = [
      // [address, user name, password, hint]
      ['', '', '', HINT_NO_ADDRESS],
      ['   ', 'bob', 'pw', HINT_NO_ADDRESS],
      ['http://10.0.0.9:4533', '', '', HINT_ADDRESS_ONLY],
      ['http://10.0.0.9:4533', 'bob', '', HINT_ADDRESS_ONLY],
      ['http://10.0.0.9:4533', '', 'pw', HINT_ADDRESS_ONLY],
      ['http://10.0.0.9:4533', '  ', 'pw', HINT_ADDRESS_ONLY],
      ['http://10.0.0.9:4533', 'bob', 'pw', HINT_COMPLETE],
      // The password counts as typed, spaces included.
      ['http://10.0.0.9:4533', 'bob', ' ', HINT_COMPLETE],
    ];
    for (const [address, user, password, hint] of cases) {
      await page.fill('#serverUrl', address);
      await page.fill('#username', user);
      await page.fill('#password', password);
      assert.equal(await page.textContent('#navHint'), hint, JSON.stringify([address, user, password]));
    }
  });
});

describe('AI switch', () => {
  it('shows and hides the AI fields and clears error and success', async () => {
    const { page } = await setUp();
    const onHint =
      '地址、Key、模型缺任何一项，AI 都不会真的启用（本机或局域网里不需要 Key 的模型，Key 可以留空）。' +
        'API Key 只保存在服务端，不会下发到浏览器。' +
      '队列剩余不足 5 首、且 Navidrome 原生相似歌曲不够时才会调用 AI，而且只让它从你曲库里的候选歌曲中挑选。';

    await page.click('#aiEnabled');
    assert.equal(await page.getAttribute('#aiEnabled', 'aria-checked'), 'true');
    assert.equal(await page.isVisible('#aiFields'), true);
    assert.equal(await page.isVisible('#aiOffHint'), false);
    assert.equal(await page.textContent('#aiFields .hint'), onHint);
    assert.equal(await page.getAttribute('#model', 'placeholder'), '例如 gpt-4o-mini');

    await submitAndWait(page);
    assert.notEqual(await shownText(page, '#success'), null);
    // Keyboard alone: Space on the focused switch turns it over.
    await page.focus('#aiEnabled');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#aiEnabled', 'aria-checked'), 'false');
    assert.equal(await page.isVisible('#aiFields'), false);
    assert.equal(await page.isVisible('#aiOffHint'), true);
    assert.equal(await shownText(page, '#success'), null);

    await submitAndWait(page);
    assert.equal(await shownText(page, '#success'), SAVED);
    await page.click('#aiEnabled');
    assert.equal(await shownText(page, '#success'), null);
  });
});

describe('saving', () => {
  it('names the missing AI fields in order, and saves the rest anyway', async () => {
    const { page, saves } = await setUp();
    await page.click('#aiEnabled');
    const cases = [
      // [API address, key, model, missing names]
      ['', '', '', ['API 地址', 'API Key', '模型 ID']],
      ['  ', '', 'm', ['API 地址', 'API Key']],
      ['https://x.example/v1/chat/completions', '', '  ', ['API Key', '模型 ID']],
      // A key of spaces counts as filled on the page.
      ['', '   ', 'm', ['API 地址']],
    ];
    for (const [i, [apiUrl, key, model, names]] of cases.entries()) {
      await page.fill('#username', `u${i}`);
      await page.fill('#apiUrl', apiUrl);
      await page.fill('#apiKey', key);
      await page.fill('#model', model);
      await submitAndWait(page);
      assert.equal(await shownText(page, '#error'), null);
      assert.equal(await shownText(page, '#success'), SAVED, JSON.stringify([apiUrl, key, model]));
      assert.equal(await shownText(page, '#aiIncomplete'), missingWarning(names), JSON.stringify([apiUrl, key, model]));
      assert.equal(JSON.parse(saves()[i].body).username, `u${i}`);
    }
    // A complete section, or the switch off, has nothing to warn about.
    await page.click('#aiEnabled');
    await submitAndWait(page);
    assert.equal(await shownText(page, '#aiIncomplete'), null);
    assert.equal(saves().length, cases.length + 1);
  });

  it('keeps a stored key when the key field is left empty', async () => {
    // The address filled in below is on the server the key was stored for.
    const { page, service, saves } = await setUp({
      config: storedConfig({}, { apiUrl: 'https://x.example/v1', apiKey: 'sk-stored' }),
    });
    await page.click('#aiEnabled');
    await page.fill('#apiUrl', 'https://x.example/v1/chat/completions');
    await page.fill('#model', 'gpt-4o-mini');

    await submitAndWait(page);

    assert.equal(await shownText(page, '#error'), null);
    assert.equal(await shownText(page, '#success'), SAVED_AI_ON);
    assert.equal(saves().length, 1);
    assert.equal(JSON.parse(saves()[0].body).aiRecommendation.apiKey, '');
    const onDisk = service.readConfig();
    assert.equal(onDisk.aiRecommendation.apiKey, 'sk-stored');
    assert.equal(onDisk.aiRecommendation.enabled, true);
    assert.equal(await page.textContent('#status'), 'AI 电台当前状态：已启用');
    assert.equal(await page.inputValue('#apiKey'), '');
  });

  it('sends the fields in order, trimmed except password and key, and reports a server change', async () => {
    const { page, service, saves } = await setUp({ config: storedConfig() });
    await page.fill('#serverUrl', '  http://10.0.0.2:4533/ ');
    await page.fill('#username', ' bob ');
    await page.fill('#password', ' p w ');
    await page.click('#aiEnabled');
    await page.selectOption('#provider', 'anthropic');
    await page.fill('#apiUrl', ' https://x.example/v1/messages ');
    await page.fill('#apiKey', ' sk-new ');
    await page.fill('#model', ' m1 ');

    // Hold the save to see the button while it runs.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/api/config', async (route) => {
      if (route.request().method() === 'PUT') await held;
      await route.continue();
    });
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('save').textContent === '保存中…');
    assert.equal(await page.isDisabled('#save'), true);
    release();
    await page.waitForFunction(() => document.getElementById('save').textContent === '保存');
    // Saved and reloaded: nothing left to save.
    assert.equal(await page.isDisabled('#save'), true);

    assert.equal(saves().length, 1);
    assert.equal(saves()[0].headers['content-type'], 'application/json');
    assert.equal(
      saves()[0].body,
      '{"serverUrl":"http://10.0.0.2:4533/","username":"bob","password":" p w ",' +
        '"aiRecommendation":{"enabled":true,"provider":"anthropic","apiUrl":"https://x.example/v1/messages",' +
        '"apiKey":" sk-new ","model":"m1"}}',
    );
    assert.equal(await shownText(page, '#success'), SAVED_SERVER_CHANGED);
    assert.equal(service.readConfig().aiRecommendation.apiKey, 'sk-new');
    // The form shows what was reloaded after the save.
    assert.equal(await page.inputValue('#serverUrl'), 'http://10.0.0.2:4533/');
    assert.equal(await page.inputValue('#apiKey'), '');
    assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '留空表示不修改');
  });

  it('does not count trailing slashes or surrounding spaces as a server change', async () => {
    const { page, saves } = await setUp({ config: storedConfig({ serverUrl: 'http://10.0.0.1:4533/' }) });

    await page.fill('#serverUrl', ' http://10.0.0.1:4533// ');
    await submitAndWait(page);
    assert.equal(await shownText(page, '#success'), SAVED);

    await page.fill('#serverUrl', 'http://10.0.0.1:4533');
    await submitAndWait(page);
    assert.equal(await shownText(page, '#success'), SAVED);

    // Compared with the address of the last load, which the first save replaced.
    await page.fill('#serverUrl', 'http://10.0.0.3:4533');
    await submitAndWait(page);
    assert.equal(await shownText(page, '#success'), SAVED_SERVER_CHANGED);
    assert.equal(saves().length, 3);
  });

  it('says plainly saved when AI is on but the server finds it unusable', async () => {
    // A key of spaces passes the page's check, the server trims it to empty.
    const { page } = await setUp({ config: storedConfig() });
    await page.click('#aiEnabled');
    await page.fill('#apiUrl', 'https://x.example/v1/chat/completions');
    await page.fill('#apiKey', '   ');
    await page.fill('#model', 'm');

    await submitAndWait(page);

    assert.equal(await shownText(page, '#success'), SAVED);
    assert.equal(await page.textContent('#status'), 'AI 电台当前状态：未启用');
  });

  it("shows the server's 400 message and leaves the form as typed", async () => {
    // A hand-edited address in the hidden AI section: the page checks only
    // the fields it shows, the service checks them all.
    const { page, service } = await setUp({ config: storedConfig({}, { apiUrl: 'api.example.com/v1' }) });
    await page.fill('#serverUrl', 'http://10.0.0.2:4533');
    await page.fill('#username', 'carol');

    await submitAndWait(page);

    assert.equal(await shownText(page, '#error'), 'AI API 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。');
    assert.equal(await shownText(page, '#success'), null);
    assert.equal(await page.inputValue('#serverUrl'), 'http://10.0.0.2:4533');
    assert.equal(await page.inputValue('#username'), 'carol');
    assert.equal(service.readConfig().serverUrl, 'http://10.0.0.1:4533');
  });

  it('shows failure texts as text and falls back to the status when there is no message', async () => {
    const { page } = await setUp();
    const replies = [
      // [status, content type, body, shown error]
      [400, 'application/json', '{"error":"<img src=x onerror=\\"window.injected=1\\">"}', '<img src=x onerror="window.injected=1">。'],
      [502, 'text/html', '<h1>Bad Gateway</h1>', '保存失败：HTTP 502。'],
      [500, 'application/json', '{}', '保存失败：HTTP 500。'],
    ];
    for (const [status, contentType, body, shown] of replies) {
      await page.route('**/api/config', (route) =>
        route.request().method() === 'PUT' ? route.fulfill({ status, contentType, body }) : route.continue(),
      );
      await page.fill('#username', `u${status}`);
      await submitAndWait(page);
      assert.equal(await shownText(page, '#error'), shown);
      await page.unrouteAll();
    }
    assert.equal(await page.locator('#error img').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });

  it('keeps the last file path when a later load reports none', async () => {
    const { page, service } = await setUp({ config: storedConfig() });
    const shownPath = '配置文件：' + path.join(service.documents, 'config.json');
    assert.equal(await page.textContent('#configPath'), shownPath);

    await editLoadReply(page, (data) => {
      data.configFile = '';
    });
    await page.fill('#username', 'bob');
    await submitAndWait(page);

    assert.equal(await shownText(page, '#success'), SAVED);
    assert.equal(await shownText(page, '#configPath'), shownPath);
  });
});

describe('read-only documents folder', () => {
  it('warns at the top, keeps the warning across the switch, and does not let a save start', async () => {
    // A path below a regular file can never be created, even by root.
    const blocker = path.join(os.tmpdir(), `melvo-blocker-${process.pid}-${Date.now()}`);
    fs.writeFileSync(blocker, '');
    later(() => fs.rmSync(blocker, { force: true }));
    const { page, saves } = await setUp(
      { env: { CONFIG_PATH: path.join(blocker, 'config.json') } },
      { viewport: { width: 375, height: 667 } },
    );

    assert.equal(await shownText(page, '#warning'), READ_ONLY_WARNING);
    // Above the form, on a phone's first screen.
    const warning = await page.locator('#warning').boundingBox();
    const form = await page.locator('#form').boundingBox();
    assert.ok(warning.y + warning.height <= form.y, 'the warning stands above the form');
    assert.ok(warning.y + warning.height <= 667, 'the warning is on the first screen');

    await page.click('#aiEnabled');
    await page.click('#aiEnabled');
    assert.equal(await shownText(page, '#warning'), READ_ONLY_WARNING);

    await page.fill('#serverUrl', 'http://10.0.0.2:4533');
    assert.equal(await page.isDisabled('#save'), true);
    // Why Save is greyed out, in one line right under it.
    assert.equal(await page.getAttribute('#save', 'aria-describedby'), 'saveReason');
    assert.equal(await shownText(page, '#saveReason'),
      '没有写权限，不能保存；可改用下方「复制为 JSON」。');
    const button = await page.locator('#save').boundingBox();
    const reason = await page.locator('#saveReason').boundingBox();
    assert.ok(reason.y >= button.y + button.height && reason.y - (button.y + button.height) < 20, 'right under Save');
    assert.ok(reason.height < 40, 'one line on a phone');
    await page.press('#serverUrl', 'Enter');
    await page.click('#save', { force: true });
    assert.deepEqual(saves(), []);
    assert.equal(await shownText(page, '#warning'), READ_ONLY_WARNING);
  });
});

describe('page', () => {
  it('loads nothing from other origins and labels every field', async () => {
    const { page, service, requests } = await setUp();
    const origins = new Set(requests.map((r) => new URL(r.url).origin));
    assert.deepEqual([...origins], [service.url]);
    // The page, its script and every module of it once (in the order the
    // browser resolves them), then the provider presets, the two reads and the session's.
    const paths = requests.map((r) => new URL(r.url).pathname);
    const modules = fs.readdirSync(path.join(__dirname, '../../settings_page'))
      .filter((name) => name.endsWith('.js'))
      .map((name) => `/server-config/${name}`);
    assert.deepEqual(paths.slice(0, 2), ['/server-config', '/server-config/app.js']);
    assert.deepEqual(paths.slice(1, -4).sort(), modules.sort());
    assert.deepEqual(paths.slice(-4), [
      '/server-config/provider_presets.json', '/api/config', '/api/ai/activity', '/server-config/session',
    ]);

    const unlabelled = await page.evaluate(() =>
      [...document.querySelectorAll('input, select, button[role=switch]')]
        .filter((el) => el.labels.length === 0)
        .map((el) => el.id),
    );
    assert.deepEqual(unlabelled, []);
    assert.equal(await page.getAttribute('header a', 'href'), '/');
    assert.equal(await page.textContent('header a'), '返回播放器');
    assert.equal(await page.textContent('h1'), '◐Melvo 设置');
  });

  it('shows where the keyboard focus is', async () => {
    const { page } = await setUp();
    await page.focus('#username');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      return { id: el.id, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
    });
    assert.equal(focused.id, 'password');
    assert.notEqual(focused.outline, 'none');
    assert.ok(focused.width > 0);
  });

  it('fits a phone screen and is captured in dark and light', async () => {
    const shots = path.join(BUILD_DIR, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const { page } = await setUp({
      config: storedConfig({}, { enabled: true, apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'k', model: 'm' }),
    });
    const viewports = [
      ['desktop', { width: 900, height: 1100 }],
      ['phone', { width: 360, height: 800 }],
      ['phone375', { width: 375, height: 812 }],
    ];
    for (const colorScheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme });
      for (const [name, viewport] of viewports) {
        await page.setViewportSize(viewport);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${colorScheme} ${name} overflows by ${overflow}px`);
        const columnWidth = await page.evaluate(() => document.querySelector('.page').getBoundingClientRect().width);
        assert.ok(columnWidth <= 560, `column is ${columnWidth}px wide`);
        await page.screenshot({ path: path.join(shots, `settings-${colorScheme}-${name}.png`), fullPage: true });
      }
      // The message lines, for the eye only: their contrast is checked elsewhere.
      const lines = ['warning', 'fileProblem', 'error', 'success'];
      await page.evaluate((ids) => {
        for (const id of ids) document.getElementById(id).textContent = id === 'success' ? '成功' : '警告或错误';
      }, lines);
      await page.screenshot({ path: path.join(shots, `settings-${colorScheme}-messages.png`), fullPage: true });
      await page.evaluate((ids) => {
        for (const id of ids) document.getElementById(id).textContent = '';
      }, lines);
    }
  });
});
