// What both browser tests need first: playwright-core and Debian's chromium,
// or a skip (exit 77) that says why, except in CI, where a missing one fails.
import fs from 'node:fs';
import path from 'node:path';

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

// playwright-core's chromium and the browser's path, for the test called `what`.
export async function findBrowser(what) {
  const skip = why => {
    if (process.env.CI) {
      console.error(`${what} cannot run in CI: ${why}`);
      process.exit(1);
    }
    console.log(`${what} skipped: ${why}`);
    process.exit(77);
  };
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    skip('playwright-core is not installed (npm ci in tests/viewer)');
  }
  const browserPath = process.env.CHROMIUM || findOnPath('chromium') || findOnPath('chromium-browser');
  if (!browserPath) skip('no chromium on PATH (apt-get install chromium)');
  return { chromium, browserPath };
}

// The checks a browser test makes: each one that fails is said, and counted
// for the test's end.
export function checks() {
  let failed = 0;
  const expect = (condition, what) => {
    if (!condition) {
      failed += 1;
      console.error(`FAILED: ${what}`);
    }
  };
  const same = (a, b, what) => expect(JSON.stringify(a) === JSON.stringify(b),
                                      `${what}: ${JSON.stringify(a)} against ${JSON.stringify(b)}`);
  return { expect, same, failures: () => failed };
}
