// The browser client in Debian's Chromium, headless, against the real server and the real
// norvel. One server, one browser and one session serve every suite, in this order: the main
// paths, then what a hostile sender, a flaky network and a person coming back must not cost,
// then logging out.
import { after, before } from 'node:test';

import { basics, closing } from './basics.mjs';
import { setUp, tearDown } from './browser.mjs';
import { hostile } from './hostile.mjs';
import { network } from './network.mjs';
import { person } from './person.mjs';

before(setUp);
after(tearDown);

basics();
hostile();
network();
person();
closing();
