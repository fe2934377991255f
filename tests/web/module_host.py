"""The module for other pages (run_host.py): the release's module folder
packed by `npm pack`, its declarations checked by TypeScript's compiler on
the README's example, and the packed module imported by its package name
from a page of another origin, in another folder, which writes a robot.
"""

import functools
import json
import pathlib
import re
import shutil
import subprocess
import tarfile

import bridge
import page_host
import scenarios
from scenarios import Problems, SERIAL_KERNEL, FIRMWARE

# Pinned, installed into the build tree by this test (a clean clone's CI
# has nothing else).
TYPESCRIPT = 'typescript@5.9.3'
PACKAGE = 'kaviro-web'

TSCONFIG = {
    'compilerOptions': {
        'target': 'ES2022', 'module': 'ESNext', 'moduleResolution': 'Bundler', 'strict': True,
        'noEmit': True, 'lib': ['ES2022', 'DOM'], 'types': [], 'skipLibCheck': False,
    },
    'files': ['example.ts'],
}

# A use the declarations must refuse: a field the end does not have, a
# result it never has, an option writeFirmware does not take.
WRONG = '''
import { writeFirmware, type EndEvent } from 'kaviro-web';
declare const end: EndEvent;
declare const port: SerialPort;
console.log(end.baud);
if (end.result === 'ok') console.log('never');
await writeFirmware({ firmware: new Uint8Array(0), link: port, speed: 19200 });
'''

PAGE = '''<!doctype html>
<meta charset="utf-8">
<title>another page</title>
<link rel="icon" href="data:,">
<script type="importmap">{"imports": {"kaviro-web": "%s/node_modules/kaviro-web/kaviro.js"}}</script>
<script type="module">
  import { writeFirmware, loadImage, kernelFileFor } from 'kaviro-web';
  import { StandInSerialPort } from './stand_ins.js';
  const fetched = async (name) => new Uint8Array(await (await fetch(`fixtures/${name}`)).arrayBuffer());
  window.writeOne = async (id) => {
    const link = new StandInSerialPort(id);
    const firmware = await fetched('%s');
    const image = await loadImage(firmware, { name: '%s' });
    const end = await writeFirmware({ firmware, kernel: await fetched(kernelFileFor(link)), link, lang: 'en' });
    return { image, end };
  };
  window.moduleReady = true;
</script>
'''


def npm():
    return shutil.which('npm')


def typescript_compiler(rig, problems):
    """tsc in the build tree, installed on first use."""
    folder = rig.build / 'tests' / 'web' / 'typescript'
    tsc = folder / 'node_modules' / 'typescript' / 'bin' / 'tsc'
    if not tsc.exists():
        made = subprocess.run([npm(), 'install', '--no-audit', '--no-fund', '--prefix', str(folder),
                               TYPESCRIPT], capture_output=True, text=True)
        if not problems.expect(made.returncode == 0 and tsc.exists(),
                               f'npm install {TYPESCRIPT}: {made.stdout}{made.stderr}'):
            return None
    return tsc


def readme_example(readme):
    found = re.search(r'```ts\n(.*?)```', readme, re.S)
    return found.group(1) if found else None


def module(rig):
    problems = Problems()
    if not problems.expect(npm() is not None, 'npm is not installed (tools/deps.sh)'):
        return problems
    folder = pathlib.Path(rig.args.web).parent / 'module'
    packed = rig.work / 'packed'
    packed.mkdir()
    made = subprocess.run([npm(), 'pack', '--json', '--pack-destination', str(packed), str(folder)],
                          capture_output=True, text=True)
    if not problems.expect(made.returncode == 0, f'npm pack: {made.stdout}{made.stderr}'):
        return problems
    report = json.loads(made.stdout)[0]
    files = sorted(entry['path'] for entry in report['files'])
    problems.equal(files, sorted(['LICENSE', 'README.md', 'kaviro.d.ts', 'kaviro.js', 'kaviro_core.js',
                                  'kaviro_core.wasm', 'kaviro_core_jspi.js', 'kaviro_core_jspi.wasm',
                                  'link.js', 'package.json']), 'the packed files')
    problems.equal(report['name'], PACKAGE, 'the package\'s name')

    # Unpacked where a project's npm install would put it.
    app = rig.work / 'app'
    into = app / 'node_modules' / PACKAGE
    into.mkdir(parents=True)
    with tarfile.open(packed / report['filename']) as archive:
        for member in archive.getmembers():
            member.name = member.name.removeprefix('package/')
            archive.extract(member, into, filter='data')

    # The declarations against the README's example, and against a wrong use.
    tsc = typescript_compiler(rig, problems)
    example = readme_example((into / 'README.md').read_text())
    if tsc and problems.expect(example, 'the README has no ```ts example'):
        (app / 'example.ts').write_text(example)
        (app / 'tsconfig.json').write_text(json.dumps(TSCONFIG))
        checked = subprocess.run(['node', str(tsc), '-p', str(app)], capture_output=True, text=True)
        problems.expect(checked.returncode == 0, f'tsc on the README\'s example: {checked.stdout}')
        (app / 'example.ts').write_text(WRONG)
        refused = subprocess.run(['node', str(tsc), '-p', str(app)], capture_output=True, text=True)
        for code in ('TS2339', 'TS2367', 'TS2353'):
            problems.expect(code in refused.stdout, f'tsc let a wrong use through ({code}): {refused.stdout}')

    # A page in a folder of its own, on another origin than the module's.
    modules = page_host.Server(app)
    site = rig.work / 'site'
    (site / 'fixtures').mkdir(parents=True)
    shutil.copy(rig.firmware_path, site / 'fixtures')
    shutil.copy(rig.fixture(SERIAL_KERNEL), site / 'fixtures')
    shutil.copy(page_host.scenarios_dir() / 'stand_ins.js', site)
    (site / 'index.html').write_text(PAGE % (modules.url, FIRMWARE, FIRMWARE))
    server = page_host.Server(site)
    # The module's origin answers the page's with CORS, as a CDN does.
    modules.httpd.RequestHandlerClass = cors_handler(app)
    robot = rig.serial_robot()
    view = rig.browser.new_page('about:blank')
    view.bridge = bridge.Bridge(view)
    view.bridge.serial[robot.number] = bridge.SerialEnd(view, robot.number, robot.port_path)
    try:
        view.goto(f'{server.url}/index.html')
        view.wait_until('window.moduleReady === true')
        run = view.evaluate(f'writeOne({robot.number})', timeout=120)
        problems.equal(run['image'].get('written_blocks'), len(scenarios.written_blocks(rig.image)),
                       'the image\'s blocks')
        problems.equal(run['end'].get('result'), 'written', 'the write')
        scenarios.check_flash(problems, robot.flash(), rig.image)
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the page')
    finally:
        page_host.close_page(view)
        robot.stop()
        server.stop()
        modules.stop()
    return problems


def cors_handler(root):
    class Handler(page_host.QuietHandler):
        def end_headers(self):
            self.send_header('Access-Control-Allow-Origin', '*')
            super().end_headers()

    return functools.partial(Handler, directory=str(root))


SCENARIOS = {'module': module}
