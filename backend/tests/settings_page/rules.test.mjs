// The settings page's pure rules, run by `node --test` without a browser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

import {
  addressProblem, aiCheckWaitSeconds, callFacts, chartOf, closestModel, configAsJson, editDistance, endpointForForm,
  failureSummary, headline, modelsToShow, musicServerHint, offeredModels, outcomeWords, sameServer, sentence,
  serverOfWebPage, trim, typedTimeout, isLocalHost, hostScope, keyOptionalFor, isLoopbackAddress, keySlip, timeoutProblem,
  presetForAddress, presetAddress,
} from '../../settings_page/rules.js';
import {
  aiStatus, aiStatusLine, checkWarning, createState, edit, fill, isDirty, keptKey, keyLeftBehind, keyMissing,
  missingAiFields, musicStatus, noteVerdict, saveDisabled, saveDisabledReason,
} from '../../settings_page/state.js';
import * as T from '../../settings_page/texts.js';

// The cases the service's unit tests read too.
const shared = JSON.parse(readFileSync(new URL('../support/page_service_rules.json', import.meta.url), 'utf8'));

describe('rules shared with the service', () => {
  it('trims the same Unicode white space', () => {
    for (const c of shared.whiteSpace) assert.equal(trim(c.text), c.trimmed, JSON.stringify(c.text));
  });
  it('lets a stored key go only to the server it was stored for', () => {
    for (const c of shared.sameServer) assert.equal(sameServer(c.storedFor, c.target), c.same, JSON.stringify(c));
  });
  it("offers the chosen form's endpoint for the other form's path", () => {
    for (const c of shared.otherFormEndpoint) assert.equal(endpointForForm(c.url, c.provider), c.suggested, c.url);
  });
  it('counts the same hosts as on this machine or the home network', () => {
    for (const c of shared.localHost) {
      assert.equal(isLocalHost(c.host), c.local, c.host);
      assert.equal(hostScope(c.host) === 'loopback', c.loopback, c.host);
    }
  });
});

// The presets as the service embeds and serves them.
const presets = JSON.parse(readFileSync(new URL('../../settings_page/provider_presets.json', import.meta.url), 'utf8'))
  .presets;

describe('provider presets', () => {
  it('holds the common providers, each address one the rules take as it is', () => {
    assert.deepEqual(presets.map((p) => p.id), ['openai', 'deepseek', 'siliconflow', 'dashscope', 'zhipu', 'moonshot',
      'volcengine', 'openrouter', 'gemini', 'anthropic', 'ollama', 'lmstudio', 'other']);
    for (const p of presets) {
      assert.ok(p.format in p.addresses, p.id);
      for (const [form, address] of Object.entries(p.addresses)) {
        if (address === '') {
          assert.equal(p.id, 'other');
          continue;
        }
        assert.equal(addressProblem(address), null, address);
        assert.equal(endpointForForm(address, form), null, address);
        assert.equal(keyOptionalFor(address), p.keyless === true, address);
        if (p.hosts.length > 0) assert.equal(presetForAddress(address, presets), p, address);
      }
    }
  });
  it("finds a provider by its domains, and its address in a format", () => {
    assert.equal(presetForAddress('https://platform.deepseek.com/api_keys', presets).id, 'deepseek');
    assert.equal(presetForAddress('https://evil-deepseek.com/v1', presets), null);
    assert.equal(presetForAddress('http://localhost:11434/v1', presets), null);
    const deepseek = presets.find((p) => p.id === 'deepseek');
    assert.equal(presetAddress(deepseek, 'anthropic'), 'https://api.deepseek.com/anthropic/v1/messages');
    assert.equal(presetAddress(presets.find((p) => p.id === 'openai'), 'anthropic'), '');
  });
});

describe('slips at their fields', () => {
  it('names a slip in a pasted key, with the fix where it is certain', () => {
    const cases = [
      ['sk-abc123', null],
      ['  sk-abc123\n', null],
      ['"sk-abc123"', { message: T.KEY_QUOTED, fix: 'sk-abc123', fixLabel: T.KEY_FIX_QUOTES }],
      ['“sk-abc123”', { message: T.KEY_QUOTED, fix: 'sk-abc123', fixLabel: T.KEY_FIX_QUOTES }],
      ["'sk-abc123'", { message: T.KEY_QUOTED, fix: 'sk-abc123', fixLabel: T.KEY_FIX_QUOTES }],
      ['Bearer sk-abc123', { message: T.KEY_BEARER, fix: 'sk-abc123', fixLabel: T.KEY_FIX_BEARER }],
      ['bearer  sk-abc123', { message: T.KEY_BEARER, fix: 'sk-abc123', fixLabel: T.KEY_FIX_BEARER }],
      ['sk-abc 123', { message: T.KEY_SPACE }],
      ['sk-abc\n123', { message: T.KEY_LINE_BREAK }],
      ['sk-abc\r\n123', { message: T.KEY_LINE_BREAK }],
      ['""', null],
      ['', null],
    ];
    for (const [raw, want] of cases) assert.deepEqual(keySlip(raw), want, JSON.stringify(raw));
  });
  it('checks the wait time in its own words', () => {
    for (const ok of ['', ' ', '1', '600', ' 30 ']) assert.equal(timeoutProblem(ok), null, ok);
    for (const bad of ['0', '601', '700', '1.5', '-3', 'abc']) assert.equal(timeoutProblem(bad), T.TIMEOUT_RANGE, bad);
  });
  it('tells an address only the server itself reaches', () => {
    for (const url of ['http://localhost:4533', 'http://127.0.0.1:4533/', 'http://LOCALHOST.', 'http://[::1]:4533',
      'http://127.8.0.1', 'http://music.localhost']) assert.equal(isLoopbackAddress(url), true, url);
    for (const url of ['http://192.168.1.10:4533', 'http://nas:4533', 'https://music.example.com', '', 'localhost:4533'])
      assert.equal(isLoopbackAddress(url), false, url);
  });
});

describe('addressProblem', () => {
  it('says what is wrong, and offers http:// only when that alone is missing', () => {
    const cases = [
      ['', null],
      ['  http://192.168.1.10:4533  ', null],
      ['https://[2001:db8::1]:8443/x', null],
      ['192.168.1.10:4533', { message: T.ADDRESS_NO_SCHEME, fix: 'http://192.168.1.10:4533' }],
      ['192.168.1.10:45x3', { message: T.ADDRESS_PORT_DIGITS }],
      ['http:/host', { message: T.ADDRESS_BAD_SLASHES }],
      ['http:host', { message: T.ADDRESS_BAD_SLASHES }],
      ['ftp://host', { message: T.ADDRESS_SCHEME('ftp') }],
      ['http://user:pw@host', { message: T.ADDRESS_USER_INFO }],
      ['http://:4533', { message: T.ADDRESS_NO_HOST }],
      ['http://my host', { message: T.ADDRESS_HOST_SPACE }],
      ['http://host_a|b', { message: T.ADDRESS_HOST_CHAR('|') }],
      ['http://host:65536', { message: T.ADDRESS_PORT_RANGE }],
      ['http://host:45 33', { message: T.ADDRESS_PORT_SPACE }],
      ['http://[::1', { message: T.ADDRESS_IPV6 }],
      ['http://[::1]x', { message: T.ADDRESS_IPV6 }],
      ['http://host\u0001', { message: T.ADDRESS_CONTROL }],
      ['http：//host', { message: T.ADDRESS_WIDE('：') }],
      ['http://ho\u3000st', { message: T.ADDRESS_WIDE('\u3000') }],
    ];
    for (const [raw, want] of cases) assert.deepEqual(addressProblem(raw), want, raw);
  });
  it('names the ASCII form of an international host name', () => {
    assert.equal(addressProblem('http://音乐.例子/').message,
      T.ADDRESS_HOST_NON_ASCII + T.ADDRESS_HOST_ASCII('xn--fjq180p.xn--fsqu00a'));
  });
});

describe('the model list', () => {
  it('counts edits', () => {
    for (const [a, b, d] of [['', '', 0], ['abc', '', 3], ['gpt-4o', 'gpt4o', 1], ['kitten', 'sitting', 3]]) {
      assert.equal(editDistance(a, b), d, `${a} ${b}`);
    }
  });
  it('names the closest listed model only for a slip of the keys', () => {
    const ids = ['gpt-4o-mini', 'gpt-4o', 'o3-mini'];
    assert.equal(closestModel('gpt-4o-mnii', ids), 'gpt-4o-mini');
    assert.equal(closestModel('GPT-4O', ids), 'gpt-4o');
    assert.equal(closestModel('gpt-4o', ids), null);
    assert.equal(closestModel(' ', ids), null);
    assert.equal(closestModel('claude-sonnet-4-5', ids), null);
  });
  it('offers distinct, non-blank names up to the limit', () => {
    assert.deepEqual(offeredModels(['a', 'a', ' ', 3, 'b', 'c'], 2), ['a', 'b']);
  });
  it('shows the models that hold what is typed, else all of them', () => {
    const ids = ['gpt-4o', 'gpt-4o-mini', 'o3'];
    assert.deepEqual(modelsToShow('mini', ids), { shown: ['gpt-4o-mini'], noneMatch: false });
    assert.deepEqual(modelsToShow('gpt-4o', ids), { shown: ids, noneMatch: false });
    assert.deepEqual(modelsToShow('', ids), { shown: ids, noneMatch: false });
    assert.deepEqual(modelsToShow('zzz', ids), { shown: ids, noneMatch: true });
  });
});

describe('small rules', () => {
  it("finds the server behind its web page's address", () => {
    assert.equal(serverOfWebPage('http://nas:4533/app/#/album/1'), 'http://nas:4533');
    assert.equal(serverOfWebPage('https://music.example/navi/app'), 'https://music.example/navi');
    assert.equal(serverOfWebPage('http://nas:4533/apps'), null);
    assert.equal(serverOfWebPage('nas:4533/app/'), null);
  });
  it('ends a message as a sentence', () => {
    assert.equal(sentence('没有'), '没有。');
    assert.equal(sentence('好了。'), '好了。');
    assert.equal(sentence('Done.'), 'Done.');
    assert.equal(sentence(''), '');
  });
  it('sends the time limit as typed, and waits a little longer than it', () => {
    assert.equal(typedTimeout(' '), undefined);
    assert.equal(typedTimeout(' 90 '), 90);
    assert.equal(typedTimeout('1.5'), '1.5');
    assert.equal(aiCheckWaitSeconds(90, 20), 100);
    assert.equal(aiCheckWaitSeconds(5, 20), 20);
    assert.equal(aiCheckWaitSeconds(undefined, 20), 40);
    assert.equal(aiCheckWaitSeconds(601, 20), 40);
  });
  it('says what the player does with the music server fields', () => {
    const hint = (serverUrl, username, password) => musicServerHint({ serverUrl, username, password });
    assert.equal(hint(' ', 'a', 'b'), T.NAV_HINT_NO_ADDRESS + T.NAV_HINT_TAIL);
    assert.equal(hint('http://nas', 'a', 'b'), T.NAV_HINT_COMPLETE + T.NAV_HINT_TAIL);
    assert.equal(hint('http://nas', 'a', ''), T.NAV_HINT_ADDRESS_ONLY + T.NAV_HINT_TAIL);
  });
  it('writes the form as the service writes its file', () => {
    const form = { ...createState().form, serverUrl: ' http://nas ', aiEnabled: true, apiKey: 'k', aiTimeout: '700' };
    const written = JSON.parse(configAsJson(form));
    assert.equal(written.serverUrl, 'http://nas');
    assert.deepEqual(written.aiRecommendation,
      { enabled: true, provider: 'openai', apiUrl: '', apiKey: 'k', model: '' });
    assert.equal(JSON.parse(configAsJson({ ...form, aiTimeout: '60' })).aiRecommendation.timeoutSeconds, 60);
  });
});

describe('the activity record in words', () => {
  it('gives each outcome its diagnosis', () => {
    const cases = [
      [{ outcome: 'ok' }, T.CALL_OK],
      [{ outcome: 'upstream_error', status: 401 }, T.OUTCOME_KEY_REFUSED(401)],
      [{ outcome: 'upstream_error', status: 404 }, T.OUTCOME_NOT_FOUND],
      [{ outcome: 'upstream_error', status: 429 }, T.OUTCOME_RATE],
      [{ outcome: 'upstream_error', status: 502 }, T.OUTCOME_SERVER(502)],
      [{ outcome: 'upstream_error', status: 200 }, T.OUTCOME_ERROR_REPLY],
      [{ outcome: 'upstream_error', status: 418 }, T.OUTCOME_REFUSED(418)],
      [{ outcome: 'timeout' }, T.OUTCOME_TIMEOUT],
      [{ outcome: 'something new' }, T.OUTCOME_UNKNOWN],
    ];
    for (const [call, words] of cases) assert.equal(outcomeWords(call), words, JSON.stringify(call));
  });
  it("adds the sends and the provider's words to a failure, and only the provider's", () => {
    const facts = callFacts({ outcome: 'upstream_error', status: 401, upstreamCalls: 2, message: 'bad key', ms: 1250 });
    assert.equal(facts.words, T.OUTCOME_KEY_REFUSED(401) + T.CALL_SENDS(2) + T.PROVIDER_SAID + 'bad key');
    assert.equal(facts.reason, 'API Key 被拒绝（HTTP 401）。');
    assert.equal(facts.tokens, '–');
    assert.equal(facts.duration, '1.3 秒');
    assert.equal(callFacts({ outcome: 'ok', items: 3, inputTokens: 5 }).tokens, '5 / –');
    // A connection that failed is worded by the service; no library text
    // passes for the provider's words.
    const lost = callFacts({ outcome: 'timeout', message: 'Timeout was reached', note: '连不上服务商：等了 30 秒没有回应。' });
    assert.equal(lost.words, '连不上服务商：等了 30 秒没有回应。');
    assert.equal(lost.reason, '连不上服务商：等了 30 秒没有回应。');
    assert.equal(callFacts({ outcome: 'network', message: "Couldn't connect" }).words, T.OUTCOME_NETWORK);
  });
  it('shows a check as a check, with what it found', () => {
    const found = callFacts({ feature: 'check', outcome: 'ok', items: 0, note: '模型列表 32 个，gpt-4o-mini 在其中' });
    assert.deepEqual([found.feature, found.outcome, found.words], [T.FEATURES.check, T.CHECK_PASSED, '模型列表 32 个，gpt-4o-mini 在其中']);
    const failed = callFacts({ feature: 'check', outcome: 'upstream_error', status: 404, note: '地址不对：这里没有接口。' });
    assert.deepEqual([failed.outcome, failed.words], [T.CHECK_NOT_PASSED, '地址不对：这里没有接口。']);
    // The check's note already holds the provider's words: never twice.
    const refused = callFacts({ feature: 'check', outcome: 'upstream_error', status: 401, message: 'bad key',
      note: 'API Key 被拒绝（HTTP 401）：请确认 Key。 服务商说：bad key' });
    assert.equal(refused.words, 'API Key 被拒绝（HTTP 401）：请确认 Key。 服务商说：bad key');
    assert.equal(refused.reason, 'API Key 被拒绝（HTTP 401）。');
    assert.equal(callFacts({ feature: 'check', outcome: 'ok' }).words, T.CHECK_PASSED_WORDS);
  });
  it('says the newest failure first', () => {
    const at = new Date(2026, 0, 1, 7, 12, 30).toISOString();
    const calls = [{ outcome: 'ok', at }, { outcome: 'upstream_error', status: 401, at }, { outcome: 'timeout', at }];
    assert.equal(failureSummary(calls), T.ACTIVITY_LAST_FAILURE('07:12', 'API Key 被拒绝（HTTP 401）。'));
    assert.equal(failureSummary([{ outcome: 'ok', at }]), T.ACTIVITY_NO_FAILURE);
  });
  it('cuts a message to its head', () => {
    assert.equal(headline('API Key 被拒绝（HTTP 401）：请确认 Key 正确。'), 'API Key 被拒绝（HTTP 401）。');
    assert.equal(headline('用户名或密码错误。'), '用户名或密码错误。');
    assert.equal(headline(''), '');
  });
  it('scales the bars to the busiest hour', () => {
    const at = new Date(2026, 0, 1, 7).toISOString();
    const { bars, labels, caption } = chartOf([{ at, calls: 4, failures: 1 }, { at, calls: 0, failures: 0 }]);
    assert.deepEqual(bars, [{ calls: 60, failures: 15 }, { calls: 0, failures: 0 }]);
    assert.deepEqual(labels, [{ at: 0, text: T.HOUR_LABEL(7) }]);
    assert.equal(caption, T.ACTIVITY_CHART_TEXT(4, 1, { hour: 7, calls: 4 }));
  });
});

describe('the page state', () => {
  const loaded = (ai = {}, extra = {}) => {
    const state = createState();
    fill(state, {
      config: { serverUrl: 'http://nas', aiRecommendation: { enabled: true, apiUrl: 'https://a.example/v1', ...ai } },
      aiUsable: true,
      ...extra,
    });
    state.load.loaded = true;
    return state;
  };

  it("offers the server's own address for a web page's address saved earlier", () => {
    const state = createState();
    fill(state, { config: { serverUrl: 'http://nas:4533/app/#/album/3f2a' } });
    assert.deepEqual(state.music.suggestion, { lead: T.SERVER_IS_WEB_PAGE, address: 'http://nas:4533' });
    fill(state, { config: { serverUrl: 'http://nas:4533' } });
    assert.equal(state.music.suggestion, null);
  });
  it('needs no key for a model on this machine or the home network', () => {
    const state = loaded({ apiUrl: 'http://192.168.1.20:11434/v1/chat/completions', model: 'm' });
    assert.deepEqual(missingAiFields(state), []);
    edit(state, 'apiUrl', 'https://api.example.com/v1/chat/completions');
    assert.deepEqual(missingAiFields(state), ['apiKey']);
    edit(state, 'apiUrl', 'http://ollama:11434/v1/chat/completions');
    assert.deepEqual(missingAiFields(state), []);
  });
  it('copies the form with a placeholder where the stored key stays', () => {
    const state = loaded({ apiKeySet: true, apiKeyLastFour: 'a1b2', model: 'm' });
    assert.deepEqual(keptKey(state), { lastFour: 'a1b2' });
    const copied = JSON.parse(configAsJson(state.form, keptKey(state))).aiRecommendation.apiKey;
    assert.equal(copied, T.COPY_KEY_PLACEHOLDER('a1b2'));
    assert.match(copied, /保留原文件里 apiKey 的值（结尾 a1b2）/);
    edit(state, 'apiKey', 'sk-new');
    assert.equal(keptKey(state), null);
    edit(state, 'apiKey', '');
    edit(state, 'clearKey', true);
    assert.equal(keptKey(state), null);
    assert.equal(JSON.parse(configAsJson(state.form, keptKey(state))).aiRecommendation.apiKey, '');
  });
  it('says in one line why Save is greyed out', () => {
    const state = loaded({ apiKeySet: true, model: 'm' });
    assert.equal(saveDisabledReason(state), T.SAVE_DISABLED_UNCHANGED);
    edit(state, 'model', 'n');
    assert.equal(saveDisabledReason(state), '');
    assert.equal(saveDisabledReason(loaded({}, { canWrite: false })), T.SAVE_DISABLED_READ_ONLY);
  });
  it('keeps the stored key only for its own server', () => {
    const state = loaded({ apiKeySet: true, model: 'm' });
    assert.equal(keyMissing(state), false);
    edit(state, 'apiUrl', 'https://a.example/v2');
    assert.equal(keyLeftBehind(state), false);
    edit(state, 'apiUrl', 'https://b.example/v1');
    assert.equal(keyLeftBehind(state), true);
    assert.deepEqual(missingAiFields(state), ['apiKey']);
    edit(state, 'apiKey', 'new');
    assert.deepEqual(missingAiFields(state), []);
    edit(state, 'apiUrl', '');
    assert.equal(keyLeftBehind(state), false);
    assert.deepEqual(missingAiFields(state), ['apiUrl']);
  });
  it('tells unsaved changes, and what saving them would give', () => {
    const state = loaded({ apiKeySet: true, model: 'm' });
    assert.equal(isDirty(state), false);
    assert.equal(saveDisabled(state), true);
    assert.equal(aiStatusLine(state), T.STATUS_PREFIX + T.STATUS_ON);
    edit(state, 'clearKey', true);
    assert.equal(isDirty(state), true);
    assert.equal(saveDisabled(state), false);
    assert.equal(aiStatusLine(state), T.STATUS_PREFIX + T.STATUS_OFF + T.STATUS_PENDING);
    edit(state, 'clearKey', false);
    assert.equal(isDirty(state), false);
  });
  it('lets a file that cannot be used be saved as shown, unless nothing can be written', () => {
    assert.equal(saveDisabled(loaded({}, { fileProblem: '第 3 行有错。' })), false);
    assert.equal(saveDisabled(loaded({}, { fileProblem: '第 3 行有错。', canWrite: false })), true);
  });
  it("makes stale only the words about what was edited", () => {
    const state = loaded();
    state.music.result = { good: true, message: 'ok' };
    state.ai.result = { good: false, message: 'no' };
    state.save.result = { message: T.SAVED, warn: false };
    edit(state, 'model', 'x');
    assert.deepEqual(state.music.result, { good: true, message: 'ok' });
    assert.equal(state.ai.result.message, '');
    assert.equal(state.save.result, null);
    edit(state, 'serverUrl', 'http://nas:4533/app/');
    assert.equal(state.music.result.message, '');
    assert.deepEqual(state.music.suggestion, { lead: T.SERVER_IS_WEB_PAGE, address: 'http://nas:4533' });
  });

  it('says what really happened at the top, and in the footer beside AI on', () => {
    const state = loaded({ apiKeySet: true, model: 'm' });
    assert.deepEqual(musicStatus(state), { good: null, text: T.MUSIC_STATUS_NONE });
    assert.deepEqual(aiStatus(state), { good: null, text: T.AI_STATUS_NONE });
    const at = new Date(2026, 0, 1, 7, 12).toISOString();
    state.activity.data = { calls: [{ at, feature: 'artists', outcome: 'upstream_error', status: 401 }] };
    assert.deepEqual(aiStatus(state),
      { good: false, text: T.AI_STATUS_BAD('07:12:00', T.FEATURES.artists, 'API Key 被拒绝（HTTP 401）。') });
    assert.equal(aiStatusLine(state), T.STATUS_PREFIX + T.STATUS_ON + T.STATUS_LAST_FAILED('API Key 被拒绝（HTTP 401）。'));
    state.activity.data = { calls: [{ at, feature: 'check', outcome: 'ok', note: '模型列表 2 个' }] };
    assert.deepEqual(aiStatus(state), { good: true, text: T.AI_STATUS_OK('07:12:00', T.FEATURES.check) });
    assert.equal(aiStatusLine(state), T.STATUS_PREFIX + T.STATUS_ON);
    const broken = loaded({}, { fileProblem: 'x', configProblem: '配置文件第 3 行末尾多了一个逗号。' });
    assert.deepEqual(aiStatus(broken), { good: false, text: T.AI_STATUS_BROKEN_FILE });
  });
  it('asks before saving exactly the settings whose check just failed', () => {
    const state = loaded({ apiKeySet: true, model: 'm' });
    edit(state, 'apiKey', 'wrong');
    noteVerdict(state, 'ai', { good: false, message: 'API Key 被拒绝（HTTP 401）：请确认 Key 正确。' });
    assert.equal(checkWarning(state), T.CHECK_WARNING('API Key 被拒绝（HTTP 401）。'));
    edit(state, 'apiKey', 'other');
    assert.equal(checkWarning(state), '');
    noteVerdict(state, 'ai', { good: true, message: '连接成功。' });
    assert.equal(checkWarning(state), '');
    noteVerdict(state, 'music', { good: true, message: '连上了。' }, { ...state.form, username: '', password: '' });
    assert.equal(musicStatus(state).text, T.MUSIC_STATUS_REACHED(state.music.last.time));
    noteVerdict(state, 'music', { good: false, message: '用户名或密码错误。' });
    assert.equal(checkWarning(state), T.CHECK_WARNING('用户名或密码错误。'));
    assert.equal(musicStatus(state).good, false);
    edit(state, 'password', 'new');
    assert.equal(checkWarning(state), '');
  });
  it('keeps the check when a suggestion it made is taken', () => {
    const state = loaded();
    state.ai.result = { good: false, message: '地址不对。' };
    state.ai.suggestion = { url: 'https://a.example/v1/chat/completions', warning: '' };
    edit(state, 'apiUrl', 'https://a.example/v1/chat/completions', { keepCheck: true });
    assert.equal(state.ai.result.message, '地址不对。');
    assert.equal(state.ai.suggestion, null);
  });
});
