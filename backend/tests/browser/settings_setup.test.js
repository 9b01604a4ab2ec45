// The owner's setup is never lost: a config.json the service cannot parse, a
// hand edit made while the page is open, removing the stored key, a half
// filled AI section, and a place the service cannot write to. Each at a
// desktop and a phone width, against the real service.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BUILD_DIR, useBrowser, storedConfig, submitAndWait, shownText } = require('./support');

const { setUp, later } = useBrowser();

const SAVED = '已保存。回到播放器刷新页面即生效。';
const SAVED_AI_ON = '已保存。AI 电台已启用，回到播放器下次开电台时生效。';
const STALE =
  '配置文件在你打开这个页面之后被改过（可能是手动编辑，或者另一个页面保存过），这次没有保存。\n' +
  '「重新读取」会显示文件现在的内容，这个页面上还没保存的修改会丢掉；「覆盖」会用这个页面的内容替换文件里的改动。';
const KEY_WILL_CLEAR_AI_ON = '保存后会删除已保存的 API Key。AI 电台开着，填上新的 Key 之前 AI 不会真的启用。';
const missingWarning = (names) => 'AI 电台开着，还缺：' + names.join('、') + '。其他设置已照常保存，补上之前 AI 不会真的启用。';

const WIDTHS = [
  { name: '1280', viewport: { width: 1280, height: 900 } },
  { name: '375', viewport: { width: 375, height: 812 } },
];

const aiOn = { enabled: true, apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'sk-stored', model: 'm' };

async function shoot(page, name, width) {
  const shots = path.join(BUILD_DIR, 'screenshots');
  fs.mkdirSync(shots, { recursive: true });
  for (const colorScheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
    await page.screenshot({ path: path.join(shots, `setup-${colorScheme}-${name}-${width}.png`), fullPage: true });
  }
  await page.emulateMedia({ colorScheme: 'dark' });
}

// Waits until a save that was started by a click has ended.
const saveEnded = (page) =>
  page.waitForFunction(() => {
    const button = document.getElementById('save');
    return button.getAttribute('aria-busy') === 'false' && button.textContent === '保存';
  });

// Writes config.json as a person would, while the page is open.
function handEdit(service, edit) {
  const file = path.join(service.documents, 'config.json');
  const config = JSON.parse(fs.readFileSync(file, 'utf8'));
  edit(config);
  fs.writeFileSync(file, JSON.stringify(config, null, 2) + '\n');
}

for (const { name: width, viewport } of WIDTHS) {
  describe(`at ${width} px`, () => {
    it('fills the form from a file with a trailing comma, and asks before a save replaces it', async () => {
      const handWritten =
        '{\n' +
        '  // 家里的 NAS\n' +
        '  "serverUrl": "http://10.0.0.9:4533",\n' +
        '  "username": "alice",\n' +
        '  "aiRecommendation": {"enabled": true, "apiUrl": "https://x.example/v1/chat/completions",\n' +
        '    "apiKey": "sk-OWNER", "model": "m",},\n' +
        '}\n';
      const { page, service, saves } = await setUp({ config: handWritten }, { viewport });

      assert.match(await shownText(page, '#fileProblem'), /^配置文件不是合法的 JSON（第 2 行第 3 列）/);
      assert.equal(await page.inputValue('#serverUrl'), 'http://10.0.0.9:4533');
      assert.equal(await page.inputValue('#username'), 'alice');
      assert.equal(await page.getAttribute('#aiEnabled', 'aria-checked'), 'true');
      assert.equal(await page.inputValue('#apiUrl'), 'https://x.example/v1/chat/completions');
      assert.equal(await page.inputValue('#model'), 'm');
      // The key found is reported as stored, never sent to the page.
      assert.equal(await page.inputValue('#apiKey'), '');
      assert.equal(await page.getAttribute('#apiKey', 'placeholder'), '留空表示不修改');
      // The service's own reading of the file is unchanged: AI is off.
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：未启用');

      // Saving the form as shown repairs the file, so Save is offered; it asks first.
      assert.equal(await page.isDisabled('#save'), false);
      await page.click('#save');
      assert.match(await shownText(page, '#replaceConfirmText'), /「config\.json\.broken-…」/);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'replaceYes');
      assert.deepEqual(saves(), []);
      await shoot(page, 'replace-confirm', width);

      // Escape, like 取消, sends nothing and gives the focus back to Save.
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#replaceConfirm'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'save');
      assert.deepEqual(saves(), []);

      await page.fill('#password', 'pw');
      await page.click('#save');
      await page.click('#replaceYes');
      await saveEnded(page);
      assert.equal(saves().length, 1);
      const stored = service.readConfig();
      assert.equal(stored.aiRecommendation.apiKey, 'sk-OWNER');
      assert.equal(stored.serverUrl, 'http://10.0.0.9:4533');
      assert.equal(stored.password, 'pw');
      const kept = fs.readdirSync(service.documents).filter((f) => f.startsWith('config.json.broken-'));
      assert.equal(kept.length, 1);
      assert.equal(fs.readFileSync(path.join(service.documents, kept[0]), 'utf8'), handWritten);
      // A warning, not the green success: a file was kept aside.
      assert.equal(await shownText(page, '#success'), `${SAVED_AI_ON}\n原配置文件无法解析，已另存为 ${kept[0]}。`);
      assert.equal(await page.getAttribute('#success', 'class'), 'msg warn');
      assert.equal(await shownText(page, '#fileProblem'), null);
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：已启用');
      await shoot(page, 'replaced', width);
    });

    it("never overwrites a hand edit made while the page was open without the owner's word", async () => {
      const { page, service, saves } = await setUp({ config: storedConfig() }, { viewport });
      await page.fill('#username', 'typed-on-page');
      handEdit(service, (c) => {
        c.password = 'hand-edited';
      });

      await page.click('#save');
      await page.locator('#conflict').waitFor();
      await saveEnded(page);
      assert.equal(await shownText(page, '#conflictText'), STALE);
      assert.ok(saves()[0].headers['if-match'].startsWith('"'), 'the save names the version it was loaded at');
      assert.equal(service.readConfig().password, 'hand-edited');
      assert.equal(service.readConfig().username, 'alice');
      // Nothing typed is lost, and the choice has the focus.
      assert.equal(await page.inputValue('#username'), 'typed-on-page');
      assert.equal(await page.isVisible('#dirty'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'conflictReload');
      await shoot(page, 'conflict', width);

      // Overwrite: the page's form wins, sent without the stale version.
      await page.click('#conflictOverwrite');
      await saveEnded(page);
      assert.equal(saves().length, 2);
      assert.equal(saves()[1].headers['if-match'], undefined);
      assert.equal(service.readConfig().username, 'typed-on-page');
      assert.equal(service.readConfig().password, 'pw');
      assert.equal(await shownText(page, '#success'), SAVED);
      assert.equal(await page.isVisible('#conflict'), false);

      // Reload: the file's content wins, and the page says the edits go.
      await page.fill('#username', 'typed-again');
      handEdit(service, (c) => {
        c.username = 'hand-again';
      });
      await page.click('#save');
      await page.locator('#conflict').waitFor();
      await saveEnded(page);
      assert.match(await page.textContent('#conflictReload'), /丢掉这里的修改/);
      await page.click('#conflictReload');
      await page.waitForFunction(() => document.getElementById('username').value === 'hand-again');
      assert.equal(await page.isVisible('#conflict'), false);
      assert.equal(await page.isVisible('#dirty'), false);
      assert.equal(service.readConfig().username, 'hand-again');

      // A save from the reloaded page goes through with the new version.
      await page.fill('#username', 'after-reload');
      await submitAndWait(page);
      assert.equal(await shownText(page, '#success'), SAVED);
      assert.equal(service.readConfig().username, 'after-reload');
    });

    it('removes the stored key while AI is on with one click and Save', async () => {
      const { page, service } = await setUp({ config: storedConfig({}, aiOn) }, { viewport });
      assert.equal(await page.isDisabled('#save'), true, 'nothing to save yet');
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：已启用');

      await page.click('#clearKey');
      assert.equal(await shownText(page, '#keyStoredText'), KEY_WILL_CLEAR_AI_ON);
      // The footer follows the form until it is saved.
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：未启用（保存后生效）');
      await submitAndWait(page);

      assert.equal(service.readConfig().aiRecommendation.apiKey, '');
      assert.equal(service.readConfig().aiRecommendation.enabled, true);
      assert.equal(await shownText(page, '#error'), null);
      assert.equal(await shownText(page, '#success'), SAVED);
      assert.equal(await shownText(page, '#aiIncomplete'), missingWarning(['API Key']));
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：未启用');
      assert.equal(await page.isVisible('#keyStored'), false);
      await shoot(page, 'key-removed', width);
    });

    it('removes the stored key while AI is off too', async () => {
      const { page, service } = await setUp({ config: storedConfig({}, { ...aiOn, enabled: false }) }, { viewport });
      assert.equal(await page.isVisible('#aiFields'), false);
      assert.equal(await page.isVisible('#clearKeyOff'), true);
      await page.click('#clearKeyOff');
      assert.equal(await page.textContent('#clearKeyOff'), '撤销清除');
      await shoot(page, 'key-off', width);
      await submitAndWait(page);
      assert.equal(service.readConfig().aiRecommendation.apiKey, '');
      assert.equal(await page.isVisible('#clearKeyOff'), false);
      assert.equal(await shownText(page, '#aiIncomplete'), null);
    });

    it('saves the music part while the AI part is half filled', async () => {
      const { page, service } = await setUp({ config: storedConfig() }, { viewport });
      await page.fill('#serverUrl', 'http://10.0.0.2:4533');
      await page.click('#aiEnabled');
      await page.fill('#apiUrl', 'https://x.example/v1/chat/completions');
      // Complete only with a key and a model: until then the footer stays off.
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：未启用');
      await page.fill('#model', 'm');
      await page.fill('#apiKey', 'sk-new');
      assert.equal(await page.textContent('#status'), 'AI 电台当前状态：已启用（保存后生效）');
      await page.fill('#apiKey', '');
      await page.fill('#model', '');

      await submitAndWait(page);
      const stored = service.readConfig();
      assert.equal(stored.serverUrl, 'http://10.0.0.2:4533');
      assert.equal(stored.aiRecommendation.enabled, true);
      assert.equal(stored.aiRecommendation.apiUrl, 'https://x.example/v1/chat/completions');
      assert.equal(await shownText(page, '#error'), null);
      assert.match(await shownText(page, '#success'), /^已保存。/);
      assert.equal(await shownText(page, '#aiIncomplete'), missingWarning(['API Key', '模型 ID']));
      // Saved: nothing to save until the next change, and taking a change back
      // leaves nothing to save either.
      assert.equal(await page.isDisabled('#save'), true);
      await page.fill('#username', 'bob');
      assert.equal(await page.isDisabled('#save'), false);
      await page.fill('#username', 'alice');
      assert.equal(await page.isDisabled('#save'), true);
    });

    it('copies the form as a config.json where the service cannot write, and shows where it goes', async () => {
      // A path below a regular file can never be created, even by root.
      const blocker = path.join(os.tmpdir(), `melvo-setup-blocker-${process.pid}-${Date.now()}-${width}`);
      fs.writeFileSync(blocker, '');
      later(() => fs.rmSync(blocker, { force: true }));
      const target = path.join(blocker, 'config.json');
      const { page, context } = await setUp({ env: { CONFIG_PATH: target } }, { viewport });
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);

      assert.equal(await page.isVisible('#readOnlyHelp'), true);
      assert.equal(await page.textContent('#expectedFileValue'), target);
      await page.fill('#serverUrl', ' http://10.0.0.2:4533 ');
      await page.fill('#password', ' p w ');
      await page.click('#aiEnabled');
      await page.fill('#apiKey', 'sk-typed');
      await page.fill('#aiTimeout', '120');
      assert.equal(await page.isDisabled('#save'), true, 'Save stays disabled');

      const expected =
        '{\n' +
        '  "serverUrl": "http://10.0.0.2:4533",\n' +
        '  "username": "",\n' +
        '  "password": " p w ",\n' +
        '  "aiRecommendation": {\n' +
        '    "enabled": true,\n' +
        '    "provider": "openai",\n' +
        '    "apiUrl": "",\n' +
        '    "apiKey": "sk-typed",\n' +
        '    "model": "",\n' +
        '    "timeoutSeconds": 120\n' +
        '  }\n' +
        '}\n';
      await page.click('#copyJson');
      await page.waitForFunction(() => document.getElementById('copyResult').textContent !== '');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);
      assert.equal(await page.isVisible('#copyFallback'), false);
      assert.match(await page.textContent('#copyResult'), /^已复制。/);

      // The clipboard refused: the same text to select by hand.
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      });
      await page.click('#copyJson');
      await page.locator('#copyFallback').waitFor();
      assert.equal(await page.inputValue('#copyFallback'), expected);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'copyFallback');
      const selected = await page.evaluate(() => {
        const box = document.getElementById('copyFallback');
        return box.value.slice(box.selectionStart, box.selectionEnd);
      });
      assert.equal(selected, expected);
      await shoot(page, 'read-only-copy', width);
    });
  });
}

