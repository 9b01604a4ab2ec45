// Saving: the buttons (保存, 保存并测试) and what they say back, the
// questions a save may ask first (a failed check of these very settings, a
// file to keep aside, a file changed meanwhile), and the copy of the form
// for a place the service cannot write to.
import { loadConfig } from './config_load.js';
import { $, setText } from './dom.js';
import { CONFIG_API, Failure, SAVE_TIMEOUT_MS, failureText, request } from './requests.js';
import {
  aiSettings, configAsJson, errorOf, keyOptionalFor, sentence, text, trim, typedTimeout, withoutTrailingSlashes,
} from './rules.js';
import {
  checkWarning, clearAiCheck, clearMusicCheck, isDirty, keptKey, keyLeftBehind, missingAiFields, saveDisabled,
  saveDisabledReason,
} from './state.js';
import * as T from './texts.js';

const warning = $('warning');
const dirtyNotice = $('dirty');
const checkWarningBox = $('checkWarning');
const checkWarningText = $('checkWarningText');
const saveAnyway = $('saveAnyway');
const saveCancel = $('saveCancel');
const saveAndTest = $('saveAndTest');
const error = $('error');
const success = $('success');
const incomplete = $('aiIncomplete');
const saveButton = $('save');
const replaceConfirm = $('replaceConfirm');
const replaceConfirmText = $('replaceConfirmText');
const replaceYes = $('replaceYes');
const replaceNo = $('replaceNo');
const conflict = $('conflict');
const conflictText = $('conflictText');
const conflictReload = $('conflictReload');
const conflictOverwrite = $('conflictOverwrite');
const readOnlyHelp = $('readOnlyHelp');
const expectedFile = $('expectedFileValue');
const copyJson = $('copyJson');
const copyResult = $('copyResult');
const copyFallback = $('copyFallback');
const configPath = $('configPath');
const configPathValue = $('configPathValue');
const saveReason = $('saveReason');

const MISSING_NAMES = { apiUrl: T.MISSING_API_URL, apiKey: T.MISSING_API_KEY, model: T.MISSING_MODEL };

export function render(state) {
  const { stored, save, load, saving } = state;
  setText(warning, stored.canWrite ? '' : T.READ_ONLY_WARNING);
  dirtyNotice.hidden = !isDirty(state);
  checkWarningBox.hidden = save.checkWarning === '';
  setText(checkWarningText, save.checkWarning);
  replaceConfirm.hidden = !save.confirmReplace;
  setText(replaceConfirmText, save.confirmReplace ? T.REPLACE_CONFIRM(stored.configFileName) : '');
  conflict.hidden = save.conflict === '';
  setText(conflictText, save.conflict);
  setText(error, save.error);
  setText(success, save.result ? save.result.message : '');
  // A file was kept aside: the save worked, but the owner should look.
  success.classList.toggle('ok', !(save.result && save.result.warn));
  success.classList.toggle('warn', Boolean(save.result && save.result.warn));
  setText(incomplete, save.incomplete);

  saveButton.disabled = saveDisabled(state);
  setText(saveButton, saving ? T.SAVING_LABEL : T.SAVE_LABEL);
  saveButton.setAttribute('aria-busy', saving ? 'true' : 'false');
  setText(saveReason, saveDisabledReason(state));
  // Testing the saved settings needs nothing to save.
  saveAndTest.disabled = !load.loaded || saving || !stored.canWrite || state.music.checking || state.ai.checking;
  // The buttons around Save act on the form, so they are locked with it.
  for (const button of [replaceYes, replaceNo, conflictReload, conflictOverwrite, copyJson, saveAnyway, saveCancel]) {
    button.disabled = !load.loaded || saving;
  }

  readOnlyHelp.hidden = stored.canWrite;
  setText(expectedFile, stored.expectedFile);
  setText(copyResult, save.copy ? save.copy.message : '');
  copyFallback.hidden = !(save.copy && save.copy.fallback);
  configPath.hidden = stored.configFile === '';
  setText(configPathValue, stored.configFile);
}

function saveBody(form) {
  const ai = { enabled: form.aiEnabled, ...aiSettings(form) };
  const limit = typedTimeout(form.aiTimeout);
  if (limit !== undefined) ai.timeoutSeconds = limit;
  // Sent only when the owner asked; otherwise an empty key keeps the stored one.
  if (form.clearKey) ai.clearApiKey = true;
  return JSON.stringify({
    serverUrl: trim(form.serverUrl),
    username: trim(form.username),
    password: form.password,
    aiRecommendation: ai,
  });
}

// What the form must pass before it is sent: its addresses, the key that
// stays with its server. Returns the field to focus, or null.
function refusedField(page, sections) {
  let refused = null;
  page.update((s) => {
    const enabled = s.form.aiEnabled;
    const bad = sections.addresses.filter((f) => (f.input.id === 'serverUrl' || enabled) && !f.check(s));
    if (bad.length > 0) {
      refused = bad[0].input;
    } else if (enabled && keyLeftBehind(s) && s.form.apiKey === '') {
      // Said at the key field: the key stays with the server it was saved for.
      s.ai.fieldChecks.apiKey = keyOptionalFor(s.form.apiUrl) ? T.KEY_RETYPE_LOCAL : T.KEY_RETYPE;
      refused = $('apiKey');
    }
  });
  return refused;
}

// confirmed: the owner agreed that a file that cannot be used is kept aside
// and replaced. overwrite: the owner chose to replace a file changed since
// the load, so the save is sent without the version it was loaded at.
// despiteCheck: the owner saves settings whose last check failed. With
// `save.thenTest` set (保存并测试), a save that worked runs the checks.
async function save(page, sections, { confirmed = false, overwrite = false, despiteCheck = false } = {}) {
  if (page.state.saving) return;
  page.update((s) => {
    s.save.error = '';
    s.save.result = null;
    s.save.incomplete = '';
    s.save.conflict = '';
    s.save.checkWarning = '';
  });
  const refused = refusedField(page, sections);
  if (refused) {
    page.update((s) => {
      s.save.thenTest = false;
    });
    refused.focus();
    return;
  }
  const state = page.state;
  const warned = checkWarning(state);
  if (warned !== '' && !despiteCheck && !confirmed) {
    page.update((s) => {
      s.save.checkWarning = warned;
    });
    saveAnyway.focus();
    return;
  }
  if (state.stored.fileProblem !== '' && !confirmed) {
    page.update((s) => {
      s.save.confirmReplace = true;
    });
    replaceYes.focus();
    return;
  }
  // An incomplete AI section is saved like the rest; the owner is told that
  // AI stays off until it is complete.
  const missing = state.form.aiEnabled ? missingAiFields(state) : [];
  // A first address has no queue behind it to clear.
  const hadServer = trim(state.stored.serverUrl) !== '';
  const serverChanged =
    withoutTrailingSlashes(trim(state.form.serverUrl)) !== withoutTrailingSlashes(trim(state.stored.serverUrl));
  const sent = { ...state.form };
  const headers = { 'Content-Type': 'application/json' };
  if (state.stored.version !== '' && !overwrite) headers['If-Match'] = state.stored.version;
  let saved = false;

  page.update((s) => {
    s.save.confirmReplace = false;
    s.saving = true;
  });
  try {
    const { res, data } = await request(CONFIG_API, { method: 'PUT', headers, body: saveBody(sent) }, SAVE_TIMEOUT_MS);
    if (res.status === 412) {
      page.update((s) => {
        s.save.conflict = (sentence(errorOf(data)) || T.STALE_DEFAULT) + '\n' + T.STALE_CHOICES;
      });
      return;
    }
    if (!res.ok) throw new Failure('message', sentence(errorOf(data)) || T.SAVE_FAILED_HTTP(res.status));
    const aiUsable = Boolean(data && data.aiUsable === true);
    const notice = text(data && data.notice);
    page.update((s) => {
      s.savedForm = sent;
      // The file as written; the reload replaces it, but may fail.
      s.stored.version = res.headers.get('ETag') || s.stored.version;
      // What the checks said was about the form before this save.
      clearMusicCheck(s);
      clearAiCheck(s);
    });
    await loadConfig(page);
    page.update((s) => {
      let message = T.SAVED;
      if (serverChanged && hadServer) message = T.SAVED_SERVER_CHANGED;
      else if (s.form.aiEnabled && aiUsable) message = T.SAVED_AI_ON;
      s.save.result = { message: notice === '' ? message : message + '\n' + notice, warn: notice !== '' };
      if (missing.length > 0) {
        s.save.incomplete =
          T.MISSING_PREFIX + missing.map((name) => MISSING_NAMES[name]).join(T.MISSING_SEPARATOR) + T.MISSING_SUFFIX;
      }
    });
    saved = true;
  } catch (e) {
    // The service's refusal of a key left behind belongs at the key field.
    const keyRefused = e instanceof Failure && e.kind === 'message' && e.message.startsWith(T.KEY_NEEDS_RETYPING);
    const atKey = keyRefused && page.state.form.aiEnabled;
    page.update((s) => {
      if (atKey) s.ai.fieldChecks.apiKey = T.KEY_RETYPE;
      else s.save.error = failureText(e, T.SAVE_FAILED, T.SAVE_TIMED_OUT);
    });
    if (atKey) $('apiKey').focus();
  } finally {
    page.update((s) => {
      s.saving = false;
    });
    // The owner's choice is asked for where the conflict is shown.
    if (page.state.save.conflict !== '') conflictReload.focus();
    else returnFocus();
  }
  page.loadActivity();
  const thenTest = page.state.save.thenTest && page.state.save.conflict === '';
  if (page.state.save.conflict === '') page.state.save.thenTest = false;
  if (saved && thenTest) await runChecks(page, sections);
}

// Both checks of the settings as saved, side by side; their outcomes go to
// the status line.
async function runChecks(page, sections) {
  const { form } = page.state;
  const runs = [];
  if (trim(form.serverUrl) !== '') runs.push(sections.checkMusic(page));
  if (form.aiEnabled) runs.push(sections.checkAi(page));
  await Promise.all(runs);
}

// 保存并测试: saves what there is to save, then tests.
async function saveThenTest(page, sections) {
  if (saveDisabled(page.state) && page.state.stored.fileProblem === '') {
    if (!page.state.saving) await runChecks(page, sections);
    return;
  }
  page.update((s) => {
    s.save.thenTest = true;
  });
  await save(page, sections);
}

// After a save, focus goes back to Save, or to the result when Save cannot
// take it; focus the owner moved elsewhere meanwhile stays there.
function returnFocus() {
  const active = document.activeElement;
  if (active && active !== document.body && active !== saveButton) return;
  if (!saveButton.disabled) saveButton.focus();
  else if (success.textContent !== '') success.focus();
  else if (error.textContent !== '') error.focus();
}

async function copyForm(page) {
  const kept = keptKey(page.state);
  const json = configAsJson(page.state.form, kept);
  copyFallback.value = json;
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(json);
    page.update((s) => {
      s.save.copy = { message: kept ? T.COPIED_KEEP_KEY : T.COPIED, fallback: false };
    });
  } catch {
    page.update((s) => {
      s.save.copy = { message: T.COPY_REFUSED, fallback: true };
    });
    copyFallback.focus();
    copyFallback.select();
  }
}

// sections.addresses: the address fields a save checks first;
// checkMusic and checkAi: the two checks 保存并测试 runs.
export function bind(page, sections) {
  page.save = () => save(page, sections);
  // A question answered no: the save, and any test after it, do not happen.
  const cancel = (change) => {
    page.update((s) => {
      s.save.thenTest = false;
      change(s);
    });
    saveButton.focus();
  };
  saveAnyway.addEventListener('click', () => save(page, sections, { despiteCheck: true }));
  saveCancel.addEventListener('click', () => cancel((s) => {
    s.save.checkWarning = '';
  }));
  checkWarningBox.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') cancel((s) => {
      s.save.checkWarning = '';
    });
  });
  saveAndTest.addEventListener('click', () => saveThenTest(page, sections));
  const closeReplace = () => cancel((s) => {
    s.save.confirmReplace = false;
  });
  replaceYes.addEventListener('click', () => save(page, sections, { confirmed: true, despiteCheck: true }));
  replaceNo.addEventListener('click', closeReplace);
  replaceConfirm.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeReplace();
  });
  conflictReload.addEventListener('click', async () => {
    page.update((s) => {
      s.save.conflict = '';
    });
    await loadConfig(page);
    if (saveButton.disabled) $('serverUrl').focus();
    else saveButton.focus();
  });
  conflictOverwrite.addEventListener('click', () => save(page, sections, { confirmed: true, overwrite: true }));
  copyJson.addEventListener('click', () => copyForm(page));
  $('form').addEventListener('submit', (event) => {
    event.preventDefault();
    // Enter in a field submits too; one save at a time, and none before a load.
    if (saveDisabled(page.state)) return;
    save(page, sections);
  });
  window.addEventListener('beforeunload', (event) => {
    if (!isDirty(page.state)) return;
    event.preventDefault();
    event.returnValue = '';
  });
}
