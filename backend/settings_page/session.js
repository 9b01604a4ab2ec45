// Signing out, offered only when the service has a settings password: then
// it reports this page's session; without one there is none to report (404).
import { $ } from './dom.js';
import { LOAD_TIMEOUT_MS, SESSION_API, getJson } from './requests.js';

const signOut = $('signOut');

export function render(state) {
  signOut.hidden = !state.session.signedIn;
}

export async function loadSession(page) {
  let signedIn = false;
  try {
    const { res, data } = await getJson(SESSION_API, LOAD_TIMEOUT_MS);
    signedIn = res.ok && data !== null && data.signedIn === true;
  } catch {
    // Nothing to sign out of, or the service is away: the button stays hidden.
  }
  page.update((s) => {
    s.session.signedIn = signedIn;
  });
}
