// The settings page: loads the configuration from the service, edits it and
// saves it back. One state object holds the page; every change goes through
// `update`, after which each section renders itself from that state. Every
// text that comes from the service is set as textContent.
import * as activity from './activity.js';
import * as aiFields from './ai_fields.js';
import * as configBanner from './config_banner.js';
import * as configLoad from './config_load.js';
import { $ } from './dom.js';
import * as musicServer from './music_server.js';
import * as save from './save.js';
import * as session from './session.js';
import { createState, edit } from './state.js';
import * as statusLine from './status_line.js';

const page = {
  state: createState(),
  update(change) {
    change(page.state);
    page.render();
  },
  render() {
    configLoad.render(page.state);
    configBanner.render(page.state);
    statusLine.render(page.state);
    musicServer.render(page.state);
    aiFields.render(page);
    save.render(page.state);
    activity.render(page.state);
    session.render(page.state);
  },
  // An edit of one field, from the owner's typing or a button that fills it.
  edited(name, value, options) {
    page.update((s) => edit(s, name, value, options));
  },
  // Buttons that check the address fields themselves.
  checkingButtons: () => [$('save'), $('saveAndTest'), musicServer.checkButton, aiFields.checkButton],
  // What ends each check while it runs ("music", "ai").
  stops: {},
  loadActivity: () => activity.loadActivity(page),
  save: null,  // set by the save section
};

const TYPED_FIELDS = ['serverUrl', 'username', 'password', 'apiUrl', 'apiKey', 'model', 'aiTimeout'];
$('form').addEventListener('input', (event) => {
  const name = event.target.id;
  if (TYPED_FIELDS.includes(name)) page.edited(name, event.target.value);
});

configLoad.bind(page);
configBanner.bind(page);
musicServer.bind(page);
aiFields.bind(page);
// The fields a save checks first: addresses, the key's slips, the wait time.
save.bind(page, {
  addresses: [musicServer.address, aiFields.address, aiFields.keyField, aiFields.timeoutField],
  checkMusic: musicServer.check,
  checkAi: aiFields.check,
});
activity.bind(page);

page.render();
configLoad.loadConfig(page);
page.loadActivity();
session.loadSession(page);
