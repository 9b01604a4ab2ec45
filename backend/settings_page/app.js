// The settings page: loads the configuration from the service, edits it and
// saves it back. One state object holds the page; every change goes through
// `update`, after which each section renders itself from that state. Every
// text that comes from the service is set as textContent.
import * as activity from './activity.js';
import * as aiFields from './ai_fields.js';
import * as configLoad from './config_load.js';
import { $ } from './dom.js';
import * as musicServer from './music_server.js';
import * as save from './save.js';
import * as session from './session.js';
import { createState, edit } from './state.js';

const page = {
  state: createState(),
  update(change) {
    change(page.state);
    page.render();
  },
  render() {
    configLoad.render(page.state);
    musicServer.render(page.state);
    aiFields.render(page);
    save.render(page.state);
    activity.render(page.state);
    session.render(page.state);
  },
  // An edit of one field, from the owner's typing or a button that fills it.
  edited(name, value) {
    page.update((s) => edit(s, name, value));
  },
  // Buttons that check the address fields themselves.
  checkingButtons: () => [$('save'), musicServer.checkButton, aiFields.checkButton],
};

const TYPED_FIELDS = ['serverUrl', 'username', 'password', 'apiUrl', 'apiKey', 'model', 'aiTimeout'];
$('form').addEventListener('input', (event) => {
  const name = event.target.id;
  if (TYPED_FIELDS.includes(name)) page.edited(name, event.target.value);
});

configLoad.bind(page);
musicServer.bind(page);
aiFields.bind(page);
save.bind(page, { addresses: [musicServer.address, aiFields.address] });
activity.bind(page);

page.render();
configLoad.loadConfig(page);
activity.loadActivity(page);
session.loadSession(page);
