// The settings password in a browser: the sign-in form in place of the page,
// a wrong and a right password, the session's cookie, signing out, and a page
// whose session ends while it is open going back to the form.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, shownText } = require('./support');

const { setUp } = useBrowser();

const withPassword = { env: { MELVO_SETTINGS_PASSWORD: 'secret words' } };
const SIGN_IN_TITLE = 'Melvo 设置 · 登录';
const SETTINGS_TITLE = 'Melvo 服务器与 AI 设置';

async function signIn(page, typed) {
  await page.fill('input[name=password]', typed);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
}

describe('settings password', () => {
  it('asks for the password first, then shows the page with a way to sign out', async () => {
    const { page, context, service } = await setUp(withPassword, {}, { waitForForm: false });
    assert.equal(await page.title(), SIGN_IN_TITLE);
    assert.equal(await page.locator('.problem').isVisible(), false);

    await signIn(page, 'wrong');
    assert.equal(await page.title(), SIGN_IN_TITLE);
    assert.equal(await shownText(page, '.problem'), '密码不对，请重新输入。');

    await signIn(page, 'secret words');
    assert.equal(new URL(page.url()).pathname, '/server-config');
    assert.equal(await page.title(), SETTINGS_TITLE);
    await page.locator('#form').waitFor({ state: 'visible' });
    await page.locator('#signOut').waitFor({ state: 'visible' });

    const [cookie, ...others] = await context.cookies(service.url);
    assert.deepEqual(others, []);
    assert.equal(cookie.name, 'melvo_settings');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.secure, false);
    assert.equal(cookie.path, '/');
    assert.equal(await page.evaluate(() => document.cookie), '', 'no script sees the session');

    await Promise.all([page.waitForNavigation(), page.click('#signOut button')]);
    assert.equal(await page.title(), SIGN_IN_TITLE);
    assert.deepEqual(await context.cookies(service.url), []);
    assert.equal((await context.request.get(`${service.url}/api/config`)).status(), 401);
  });

  it('goes back to the sign-in form when the session ends while the page is open', async () => {
    const { page, context } = await setUp(withPassword, {}, { waitForForm: false });
    await signIn(page, 'secret words');
    await page.locator('#form').waitFor({ state: 'visible' });
    await context.clearCookies();
    await Promise.all([page.waitForNavigation(), page.click('#activityRefresh')]);
    assert.equal(await page.title(), SIGN_IN_TITLE);
  });

  it('offers no sign-out without a password', async () => {
    const { page, requests } = await setUp();
    await page.waitForLoadState('networkidle');
    const sessionRead = requests.find((r) => new URL(r.url).pathname === '/server-config/session');
    assert.ok(sessionRead, 'the page asked');
    assert.equal(await page.locator('#signOut').isVisible(), false);
  });
});
