// The page's one state object, what follows from it, and the changes an edit
// makes to it. Every section renders from this object alone.
import {
  callFacts, headline, keyOptionalFor, localTime, providerOf, sameServer, serverOfWebPage, text, trim,
} from './rules.js';
import * as T from './texts.js';

export const AI_FIELDS_CHECKED = ['apiUrl', 'apiKey', 'model', 'provider'];

const emptyForm = () => ({
  serverUrl: '',
  username: '',
  password: '',
  aiEnabled: false,
  provider: 'openai',
  apiUrl: '',
  apiKey: '',
  model: '',
  aiTimeout: '',
  // The owner asked to remove the stored key with the next save.
  clearKey: false,
});

// A check's line: good is true, false or null (neither: a wait, a note).
const noResult = () => ({ good: null, message: '' });
const noFieldChecks = () => Object.fromEntries(AI_FIELDS_CHECKED.map((name) => [name, '']));

export function createState() {
  return {
    form: emptyForm(),
    // The form as last loaded or saved; anything else is an unsaved change.
    savedForm: null,
    // What the last load reported. The key never comes back from the
    // service: only whether one is stored, and for which address (the key
    // belongs to that address's server). `version` is the file's ETag, sent
    // back with If-Match so that a save never overwrites a hand edit unseen.
    stored: {
      serverUrl: '',
      apiUrl: '',
      apiKeySet: false,
      // The stored key's last four characters ('' for a short key).
      apiKeyLastFour: '',
      aiUsable: false,
      version: '',
      canWrite: true,
      fileProblem: '',
      // The same problem with what it does now, for the banner.
      configProblem: '',
      configFile: '',
      configFileName: 'config.json',
      expectedFile: '',
    },
    // A load has succeeded: until then nothing can be edited or saved.
    // first: no load has ended yet (the form stays hidden until one has).
    load: { loaded: false, busy: true, first: true, problem: '', retrying: false },
    saving: false,
    reveal: { password: false, apiKey: false },
    // Each check: `checking` while one runs, `result` the
    // line beside its button, `last` the last verdict with the settings it
    // was about (for the status line and the save's warning).
    music: { problem: null, checking: false, result: noResult(), last: null, suggestion: null },
    ai: {
      problem: null,
      checking: false,
      result: noResult(),
      last: null,
      fieldChecks: noFieldChecks(),
      suggestion: null,
      // The provider's models from the last check that listed any.
      models: [],
      // The preset chosen at the top of the section ('' when none); the
      // presets themselves come from provider_presets.json.
      preset: '',
    },
    presets: [],
    // checkWarning: the save's question after a failed check, '' when not
    // asked; thenTest: the save was 保存并测试's, its checks still to run.
    save: {
      error: '', result: null, incomplete: '', confirmReplace: false, conflict: '', copy: null, checkWarning: '',
      thenTest: false,
    },
    activity: { busy: true, error: '', data: null },
    // Signed in with a settings password (there is none to sign out of otherwise).
    session: { signedIn: false },
  };
}

const sameForm = (a, b) => JSON.stringify(a) === JSON.stringify(b);
export const isDirty = (state) => state.savedForm !== null && !sameForm(state.form, state.savedForm);

// The stored key stays behind when the address moves to another server.
// While the field is blank the owner is still choosing, so nothing is said.
export function keyLeftBehind(state) {
  const { form, stored } = state;
  return stored.apiKeySet && !form.clearKey && trim(form.apiUrl) !== '' && !sameServer(stored.apiUrl, form.apiUrl);
}

// The key is missing when the field is empty and none is kept, except for a
// model on this machine or the home network, which may take calls without one.
export function keyMissing(state) {
  const { form, stored } = state;
  if (form.apiKey !== '' || keyOptionalFor(form.apiUrl)) return false;
  return !stored.apiKeySet || form.clearKey || keyLeftBehind(state);
}

// The stored key as the page may show it and copy it: its last four
// characters, when one is kept for the address in the form.
export function keptKey(state) {
  const { form, stored } = state;
  if (!stored.apiKeySet || form.clearKey || keyLeftBehind(state) || form.apiKey !== '') return null;
  return { lastFour: stored.apiKeyLastFour };
}

// Why Save is greyed out, in one line beside it ('' when it is not).
export function saveDisabledReason(state) {
  if (!saveDisabled(state)) return '';
  if (state.saving) return T.SAVE_DISABLED_SAVING;
  if (!state.load.loaded) return T.SAVE_DISABLED_LOADING;
  if (!state.stored.canWrite) return T.SAVE_DISABLED_READ_ONLY;
  return T.SAVE_DISABLED_UNCHANGED;
}

// The AI fields that stop AI from really being on, in form order.
export function missingAiFields(state) {
  const missing = [];
  if (trim(state.form.apiUrl) === '') missing.push('apiUrl');
  if (keyMissing(state)) missing.push('apiKey');
  if (trim(state.form.model) === '') missing.push('model');
  return missing;
}

// The newest entry of the record of AI calls (checks included), or null.
export function lastCall(state) {
  const calls = state.activity.data && Array.isArray(state.activity.data.calls) ? state.activity.data.calls : [];
  return calls.length > 0 && calls[0] && typeof calls[0] === 'object' ? calls[0] : null;
}

// The footer's AI state: whether AI is really on, with the last outcome
// beside it when the last call failed; while the form holds unsaved changes,
// what saving them would give, marked as such.
export function aiStatusLine(state) {
  const usable = state.stored.aiUsable;
  if (!isDirty(state)) {
    const last = lastCall(state);
    const failed = usable && last !== null && last.outcome !== 'ok';
    return T.STATUS_PREFIX + (usable ? T.STATUS_ON : T.STATUS_OFF) + (failed ? T.STATUS_LAST_FAILED(callFacts(last).reason) : '');
  }
  const on = state.form.aiEnabled && missingAiFields(state).length === 0;
  return T.STATUS_PREFIX + (on ? T.STATUS_ON : T.STATUS_OFF) + (on !== usable ? T.STATUS_PENDING : '');
}

// The settings a check is about, to tell whether the form still holds them.
export const musicCheckKey = (form) => JSON.stringify([form.serverUrl, form.username, form.password]);
export const aiCheckKey = (form) =>
  JSON.stringify([form.provider, form.apiUrl, form.apiKey, form.model, form.aiTimeout, form.clearKey]);

// The top line on the music server: its last check, or that there was none.
export function musicStatus(state) {
  const last = state.music.last;
  if (last === null) return { good: null, text: T.MUSIC_STATUS_NONE };
  if (!last.good) return { good: false, text: T.MUSIC_STATUS_BAD(last.time, last.reason) };
  return { good: true, text: last.signedIn ? T.MUSIC_STATUS_OK(last.time) : T.MUSIC_STATUS_REACHED(last.time) };
}

// The top line on AI: a file that switched it off, else the last call or
// check the record holds, else that there was none.
export function aiStatus(state) {
  if (state.stored.configProblem !== '') return { good: false, text: T.AI_STATUS_BROKEN_FILE };
  const last = lastCall(state);
  if (last === null) return { good: null, text: T.AI_STATUS_NONE };
  const facts = callFacts(last);
  return facts.good
    ? { good: true, text: T.AI_STATUS_OK(facts.time, facts.feature) }
    : { good: false, text: T.AI_STATUS_BAD(facts.time, facts.feature, facts.reason) };
}

// The question a save asks when the last check of exactly these settings
// failed, or ''.
export function checkWarning(state) {
  const { form, ai, music } = state;
  const failedFor = (last, key) => last !== null && !last.good && last.key === key;
  if (form.aiEnabled && failedFor(ai.last, aiCheckKey(form))) return T.CHECK_WARNING(ai.last.reason);
  if (failedFor(music.last, musicCheckKey(form))) return T.CHECK_WARNING(music.last.reason);
  return '';
}

// Keeps a check's verdict for the settings it was about (`form`, as the
// check was sent).
export function noteVerdict(state, part, result, form = state.form, now = new Date()) {
  const key = part === 'ai' ? aiCheckKey(form) : musicCheckKey(form);
  state[part].last = {
    key,
    good: result.good === true,
    // The music check signs in only with an account to sign in with.
    signedIn: trim(form.username) !== '' || form.password !== '',
    reason: headline(result.message),
    time: localTime(now.toISOString(), false),
  };
}

// Nothing to save while the form is as loaded, unless the file found cannot
// be used: saving it as shown then repairs it.
export const saveDisabled = (state) =>
  !state.load.loaded || state.saving || !state.stored.canWrite || !(isDirty(state) || state.stored.fileProblem !== '');

// The form and what the service says about it, from a load's reply.
export function fill(state, data) {
  const config = (typeof data.config === 'object' && data.config) || {};
  const ai = (typeof config.aiRecommendation === 'object' && config.aiRecommendation) || {};
  const form = {
    serverUrl: text(config.serverUrl),
    username: text(config.username),
    password: text(config.password),
    aiEnabled: ai.enabled === true,
    provider: providerOf(ai.provider),
    apiUrl: text(ai.apiUrl),
    // The field only ever holds a new key.
    apiKey: '',
    model: text(ai.model),
    aiTimeout: Number.isInteger(ai.timeoutSeconds) && ai.timeoutSeconds > 0 ? String(ai.timeoutSeconds) : '',
    clearKey: false,
  };
  state.form = form;
  state.savedForm = { ...form };
  const file = text(data.configFile);
  const stored = state.stored;
  stored.serverUrl = form.serverUrl;
  stored.apiUrl = form.apiUrl;
  stored.apiKeySet = ai.apiKeySet === true;
  stored.apiKeyLastFour = stored.apiKeySet ? text(ai.apiKeyLastFour) : '';
  stored.aiUsable = data.aiUsable === true;
  stored.canWrite = data.canWrite !== false;
  stored.fileProblem = text(data.fileProblem);
  stored.configProblem = text(data.configProblem) || stored.fileProblem;
  // A load that reports no file keeps the last path shown.
  if (file !== '') {
    stored.configFile = file;
    stored.configFileName = file.split('/').pop() || stored.configFileName;
  }
  stored.expectedFile = text(data.expectedFile) || file;
  state.music.problem = null;
  // A web page's address saved earlier is offered its fix as soon as it shows.
  state.music.suggestion = webPageSuggestion(form);
  state.ai.problem = null;
  state.save.copy = null;
  state.save.confirmReplace = false;
  state.save.conflict = '';
  state.save.checkWarning = '';
}

// The server's own address when the music server field holds its web page's.
function webPageSuggestion(form) {
  const page = serverOfWebPage(form.serverUrl);
  return page === null ? null : { lead: T.SERVER_IS_WEB_PAGE, address: page };
}

export function clearMusicCheck(state) {
  state.music.result = noResult();
  state.music.suggestion = null;
}

export function clearAiCheck(state) {
  state.ai.result = noResult();
  state.ai.suggestion = null;
  state.ai.fieldChecks = noFieldChecks();
}

const MUSIC_FIELDS = ['serverUrl', 'username', 'password'];
// What an AI check's outcome depends on.
const AI_CHECK_INPUTS = ['provider', 'apiUrl', 'apiKey', 'model', 'aiTimeout', 'clearKey'];

// An edit of one field: the last save's and check's words about the form
// before it are stale, unless the edit applies what the check suggested.
export function edit(state, name, value, { keepCheck = false } = {}) {
  state.form[name] = value;
  state.save.error = '';
  state.save.result = null;
  state.save.checkWarning = '';
  if (name === 'serverUrl') state.music.problem = null;
  if (name === 'apiUrl') state.ai.problem = null;
  if (keepCheck) {
    // The suggestion taken is done with; what the check said stays.
    if (name === 'serverUrl') state.music.suggestion = null;
    if (name === 'apiUrl') state.ai.suggestion = null;
    return;
  }
  if (MUSIC_FIELDS.includes(name)) {
    state.music.result = noResult();
    state.music.suggestion = webPageSuggestion(state.form);
  }
  if (AI_CHECK_INPUTS.includes(name)) clearAiCheck(state);
}
