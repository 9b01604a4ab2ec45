// How the settings page reads and is used: contrast from the page's computed
// colours, a phone-sized screen, focus and live regions for screen readers,
// and screenshots of its states for the eye.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BUILD_DIR, useBrowser, storedConfig, submitAndWait } = require('./support');

const { setUp } = useBrowser();

const aiOn = { enabled: true, apiUrl: 'https://x.example/v1/chat/completions', apiKey: 'sk-stored', model: 'm' };

// Runs in the page: the WCAG contrast of each named pair of colours, with
// translucent colours laid over the backgrounds behind them.
function measureContrast() {
  const parse = (c) => {
    const parts = c.match(/[\d.]+/g).map(Number);
    return { rgb: parts.slice(0, 3), a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, below) => top.rgb.map((v, i) => v * top.a + below[i] * (1 - top.a));
  // The opaque colour behind an element: its own background over its ancestors'.
  const backdrop = (el, pseudo = null) => {
    const layers = [];
    for (let node = el; node; node = node.parentElement) {
      layers.push(parse(getComputedStyle(node, node === el ? pseudo : null).backgroundColor));
    }
    return layers.reverse().reduce((below, layer) => over(layer, below), [255, 255, 255]);
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const $ = (id) => document.getElementById(id);
  const style = (el, pseudo) => getComputedStyle(el, pseudo);
  const panel = backdrop($('navGroup'));
  const text = (el, pseudo = null) => {
    const s = style(el, pseudo);
    const colour = parse(s.color);
    colour.a *= Number(s.opacity);
    return over(colour, backdrop(el));
  };
  const pairs = [];
  for (const input of document.querySelectorAll('input[placeholder]')) {
    pairs.push([`placeholder of ${input.id}`, text(input, '::placeholder'), backdrop(input), 4.5]);
  }
  for (const field of document.querySelectorAll('input, select')) {
    pairs.push([`border of ${field.id}`, over(parse(style(field).borderTopColor), panel), panel, 3]);
  }
  const sw = $('aiEnabled');
  const track = over(parse(style(sw, '::before').backgroundColor), panel);
  pairs.push(['switch track border when off', over(parse(style(sw, '::before').borderTopColor), panel), panel, 3]);
  pairs.push(['switch knob when off', over(parse(style(sw, '::after').backgroundColor), track), track, 3]);
  pairs.push(['hint', text($('navHint')), panel, 4.5]);
  pairs.push(['back link', text(document.querySelector('header a')), backdrop(document.querySelector('header a')), 4.5]);
  pairs.push(['check button', text($('testAi')), backdrop($('testAi')), 4.5]);
  for (const id of ['warning', 'error', 'success']) pairs.push([`${id} line`, text($(id)), backdrop($(id)), 4.5]);
  for (const [name, cls] of [['check result ok', 'good'], ['check result failed', 'bad']]) {
    $('aiResult').className = `check-result ${cls}`;
    pairs.push([name, text($('aiResult')), panel, 4.5]);
  }
  pairs.push(['field error', text($('apiUrlError')), panel, 4.5]);
  return pairs.map(([name, fg, bg, min]) => ({ name, ratio: Math.round(ratio(fg, bg) * 100) / 100, min }));
}

function saveButtonContrast() {
  const save = document.getElementById('save');
  const s = getComputedStyle(save);
  const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) =>
    rgb(c)
      .map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(s.color), lum(s.backgroundColor)].sort((x, y) => y - x);
  return { ratio: (hi + 0.05) / (lo + 0.05), background: s.backgroundColor };
}

describe('contrast', () => {
  it('meets WCAG AA in dark and light, the save button hovered too', async () => {
    const { page } = await setUp({ config: storedConfig() });
    for (const colorScheme of ['dark', 'light']) {
      // Without motion the colours are final at once, not halfway through a transition.
      await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
      await page.mouse.move(0, 0);
      const low = (await page.evaluate(measureContrast)).filter((p) => p.ratio < p.min);
      assert.deepEqual(low, [], colorScheme);

      // A disabled Save (after a save, nothing left to do) reads as well.
      const disabled = await page.evaluate(saveButtonContrast);
      assert.ok(disabled.ratio >= 4.5, `${colorScheme} disabled save button: ${disabled.ratio.toFixed(2)}`);
      await page.fill('#username', colorScheme);
      await page.mouse.move(0, 0);
      const plain = await page.evaluate(saveButtonContrast);
      await page.hover('#save');
      const hovered = await page.evaluate(saveButtonContrast);
      assert.notEqual(hovered.background, plain.background, 'hover changes the button');
      for (const [state, { ratio }] of [['plain', plain], ['hovered', hovered]]) {
        assert.ok(ratio >= 4.5, `${colorScheme} save button ${state}: ${ratio.toFixed(2)}`);
      }
    }
  });
});

describe('phone', () => {
  it('has 16px fields, 44px targets and whole option texts at 375px', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn) }, { viewport: { width: 375, height: 812 } });
    // Bring out the buttons that only show on demand.
    await page.route('**/api/config/test-ai', (route) =>
      route.fulfill({ json: { ok: false, message: '地址不完整。', suggestedApiUrl: 'https://x.example/v1' } }),
    );
    await page.click('#testAi');
    await page.locator('#useSuggestion').waitFor();
    await page.fill('#serverUrl', 'nas:4533');
    await page.press('#serverUrl', 'Tab');

    const sizes = await page.evaluate(() =>
      [...document.querySelectorAll('a, input, select, button')]
        .filter((el) => el.getClientRects().length > 0)
        .map((el) => {
          const box = el.getBoundingClientRect();
          return { id: el.id || el.textContent, width: box.width, height: box.height, font: getComputedStyle(el).fontSize };
        }),
    );
    assert.ok(sizes.length >= 15, `only ${sizes.length} targets`);
    for (const { id, width, height } of sizes) assert.ok(width >= 44 && height >= 44, `${id}: ${width}x${height}`);
    for (const { id, font } of sizes.filter((s) => ['serverUrl', 'username', 'password', 'apiUrl', 'apiKey', 'model', 'provider'].includes(s.id))) {
      assert.equal(font, '16px', id);
    }

    const cut = await page.evaluate(() => {
      const select = document.getElementById('provider');
      const s = getComputedStyle(select);
      const context = document.createElement('canvas').getContext('2d');
      context.font = s.font;
      // Room for the text: the inner width less the drop-down arrow.
      const room = select.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - 24;
      return [...select.options].filter((o) => context.measureText(o.text).width > room).map((o) => o.text);
    });
    assert.deepEqual(cut, []);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `overflows by ${overflow}px`);

    const failed = await setUp({ config: storedConfig() }, { viewport: { width: 375, height: 812 } }, {
      beforeGoto: (p) =>
        p.route('**/api/config', (route) =>
          route.request().method() === 'GET' ? route.fulfill({ status: 503, body: '' }) : route.fallback(),
        ),
    });
    const retry = await failed.page.locator('#retry').boundingBox();
    assert.ok(retry.width >= 44 && retry.height >= 44, `retry: ${retry.width}x${retry.height}`);
  });
});

describe('keyboard and screen readers', () => {
  it('gives focus back to Save and announces results in regions that were there before', async () => {
    const { page } = await setUp({ config: storedConfig({}, aiOn) });
    const regions = ['loadError', 'warning', 'fileProblem', 'error', 'success', 'navidromeResult', 'aiResult'];
    const before = await page.evaluate((ids) => {
      window.regionsAtLoad = ids.map((id) => document.getElementById(id));
      return ids.map((id) => {
        const el = document.getElementById(id);
        let rendered = true;
        for (let node = el; node; node = node.parentElement) {
          if (node.hidden || getComputedStyle(node).display === 'none') rendered = false;
        }
        return [id, el.getAttribute('role') || el.getAttribute('aria-live'), rendered, el.textContent];
      });
    }, regions);
    for (const [id, role, rendered, content] of before) {
      assert.ok(['status', 'alert'].includes(role), `${id} is a live region`);
      assert.ok(rendered, `${id} is rendered while empty`);
      assert.equal(content, '', id);
    }
    // The hint changes on every keystroke and is read with its field instead.
    assert.equal(await page.getAttribute('#navHint', 'aria-live'), null);
    assert.equal(await page.getAttribute('#navHint', 'role'), null);

    await page.fill('#username', 'bob');
    await submitAndWait(page);
    // Saved, Save has nothing left to do: the result takes the focus.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'success');
    await page.fill('#username', 'carol');
    await page.route('**/api/config', (route) =>
      route.request().method() === 'PUT' ? route.fulfill({ status: 500, json: { error: '写不进去' } }) : route.fallback(),
    );
    await page.focus('#save');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('error').textContent !== '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'save');
    assert.ok(await page.evaluate((ids) => ids.every((id, i) => document.getElementById(id) === window.regionsAtLoad[i]), regions));
  });
});

describe('screenshots', () => {
  it('captures the page states in dark and light at 375px', async () => {
    const shots = path.join(BUILD_DIR, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const { page } = await setUp({ config: storedConfig({}, aiOn) }, { viewport: { width: 375, height: 812 } });
    await page.route('**/api/config/test-ai', (route) =>
      route.fulfill({
        json: { ok: false, message: '这是根地址，要填完整的接口地址。', suggestedApiUrl: 'https://x.example/v1/chat/completions' },
      }),
    );
    await page.route('**/api/config/test-navidrome', (route) =>
      route.fulfill({ json: { ok: true, message: '连接成功，已登录。', serverVersion: '0.53.3' } }),
    );
    const shoot = async (name) => {
      for (const colorScheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
        await page.screenshot({ path: path.join(shots, `settings-${colorScheme}-${name}-375.png`), fullPage: true });
      }
    };
    // Both checks answered, the key marked for removal, both secrets shown.
    await page.fill('#password', 'secret');
    await page.click('#passwordToggle');
    await page.click('#testNavidrome');
    await page.waitForFunction(() => document.getElementById('navidromeResult').textContent.startsWith('连接成功'));
    await page.click('#clearKey');
    await page.fill('#apiKey', 'sk-new');
    await page.click('#apiKeyToggle');
    await page.fill('#apiUrl', 'https://x.example');
    await page.click('#testAi');
    await page.locator('#useSuggestion').waitFor();
    await shoot('checks');

    // Both addresses wrong: Save shows both messages.
    await page.fill('#serverUrl', 'nas:4533');
    await page.fill('#apiUrl', 'http://x.example:80 80/v1');
    await page.click('#save');
    await shoot('errors');

    const failed = await setUp({ config: storedConfig() }, { viewport: { width: 375, height: 812 } }, {
      beforeGoto: (p) =>
        p.route('**/api/config', (route) =>
          route.request().method() === 'GET' ? route.fulfill({ status: 503, body: '' }) : route.fallback(),
        ),
    });
    for (const colorScheme of ['dark', 'light']) {
      await failed.page.emulateMedia({ colorScheme });
      await failed.page.screenshot({ path: path.join(shots, `settings-${colorScheme}-load-failed-375.png`), fullPage: true });
    }
  });
});
