// SPDX-License-Identifier: MIT
// Opens a page address in headless Chromium (found on PATH) and prints what
// the page writes into its element with id "result" (the playground's
// render=1 answer): for the release checks, which render through the
// unpacked web zip.
//
//   node web/tests/page-result.mjs 'file:///.../index.html?ratio=25&bits=8&render=1'
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const url = process.argv[2];
if (!url) {
  console.error('usage: node web/tests/page-result.mjs URL');
  process.exit(2);
}
const chromiumPath = (process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium')).find((f) => fs.existsSync(f));
if (!chromiumPath) {
  console.error('page-result: chromium is not on PATH');
  process.exit(2);
}
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath: chromiumPath, args, headless: true });
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('result').textContent !== '', null, { timeout: 120000 });
  console.log(await page.textContent('#result'));
} finally {
  await browser.close();
}
