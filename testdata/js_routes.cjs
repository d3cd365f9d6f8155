// Prints, as one JSON array of [method, path, shows], the routes a JavaScript project's own
// router holds once the project's code is loaded: node testdata/js_routes.cjs KIND in the
// project's folder. Front-end routers name what they show; server ones leave it empty.
const path = require('path');
const Module = require('module');

const root = process.cwd();
const need = (name) => require(require.resolve(name, { paths: [root] }));
const out = [];
const add = (method, at, shows = '') => out.push([method, at, shows]);
// A child path below its parent's (an absolute one stands alone, as front-end routers take it).
const join = (base, rest) => (rest.startsWith('/') ? rest : `${base}/${rest}`).replace(/\/+/g, '/').replace(/(.)\/$/, '$1');
// A mount's prefix before a path, as server routers put them together.
const mounted = (base, rest) => `${base}/${rest}`.replace(/\/+/g, '/').replace(/(.)\/$/, '$1');

// The project's front-end modules bundled for node: JSX compiled, .vue files as stubs naming
// the component, and the router's browser history swapped for one in memory.
const memory = { 'vue-router': ['createWebHistory', 'createMemoryHistory'], 'react-router-dom': ['createBrowserRouter', 'createMemoryRouter'] };
async function bundle(entry) {
  // entry: the text of a module importing the project's own, from its root
  const esbuild = need('esbuild');
  const plugin = {
    name: 'stubs',
    setup(b) {
      b.onLoad({ filter: /\.vue$/ }, (a) => ({ contents: `export default { name: ${JSON.stringify(path.basename(a.path, '.vue'))} }`, loader: 'js' }));
      b.onResolve({ filter: /^(vue-router|react-router-dom)$/ }, (a) =>
        a.namespace === 'memory' ? { path: require.resolve(a.path, { paths: [root] }) } : { path: a.path, namespace: 'memory' });
      // Angular's decorators keep what they are given, and a routing module the routes it registers.
      b.onResolve({ filter: /^@angular\/(core|router)$/ }, (a) => ({ path: a.path, namespace: 'angular' }));
      b.onLoad({ filter: /.*/, namespace: 'angular' }, () => ({
        contents:
          'export const Component = (m) => (c) => Object.assign(c, { meta: m }); export const NgModule = Component;' +
          'export const RouterModule = { forRoot: (routes) => ({ routes }), forChild: (routes) => ({ routes }) };',
        loader: 'js',
      }));
      b.onLoad({ filter: /.*/, namespace: 'memory' }, (a) => ({
        contents: `export * from '${a.path}'; export { ${memory[a.path][1]} as ${memory[a.path][0]} } from '${a.path}';`,
        resolveDir: root,
        loader: 'js',
      }));
    },
  };
  const built = await esbuild.build({
    stdin: { contents: entry, resolveDir: root, loader: entry.includes('.ts') ? 'ts' : 'jsx' }, bundle: true, write: false, platform: 'node', format: 'cjs',
    jsx: 'automatic', loader: { '.js': 'jsx' }, plugins: [plugin], define: { 'import.meta.env.BASE_URL': '"/"' }, logLevel: 'silent',
  });
  return built;
}

function load(code, file) {
  const m = new Module(file, module);
  m.filename = file;
  m.paths = Module._nodeModulePaths(root);
  m._compile(code, file);
  return m.exports;
}

async function main(kind) {
  if (kind === 'express') {
    // Mounted routers hold only the pattern of their mount: its literal text is read back from it.
    const mount = (re) => re.source.replace(/^\^/, '').replace(/\\\/\?\(\?=\\\/\|\$\)$/, '').replace(/\\\//g, '/');
    const walk = (stack, base) => {
      for (const layer of stack) {
        if (layer.route)
          for (const p of [].concat(layer.route.path))
            for (const m of Object.keys(layer.route.methods)) add(m.toUpperCase(), mounted(base, p));
        else if (layer.name === 'router') walk(layer.handle.stack, mounted(base, mount(layer.regexp)));
      }
    };
    const app = require(path.join(root, 'app.js'));
    walk(app._router.stack, '/');
  } else if (kind === 'fastify') {
    // Every instance the app makes reports the routes it registers, prefixes applied.
    const fastifyPath = require.resolve('fastify', { paths: [root] });
    const Fastify = require(fastifyPath);
    const wrapped = (...a) => {
      const f = Fastify(...a);
      f.addHook('onRoute', (r) => {
        for (const m of [].concat(r.method)) if (m !== 'HEAD') add(m, r.url);
      });
      return f;
    };
    Object.assign(wrapped, Fastify);
    require.cache[fastifyPath].exports = wrapped;
    const app = require(path.join(root, 'app.js'))();
    await app.ready();
  } else if (kind === 'koa') {
    // koa-mount takes its prefix off the request's path before the router it mounts matches it:
    // each mount is kept with what it mounts, so that its routes are read below the prefix.
    const mountPath = require.resolve('koa-mount', { paths: [root] });
    const mount = require(mountPath);
    require.cache[mountPath].exports = (prefix, inner) => Object.assign(mount(prefix, inner), { mounted: { prefix, inner } });
    const app = require(path.join(root, 'app.js'));
    for (const mw of app.middleware) {
      const { prefix, inner } = mw.mounted || { prefix: '/', inner: mw };
      if (inner.router)
        for (const layer of inner.router.stack) for (const m of layer.methods) if (m !== 'HEAD') add(m, mounted(prefix, layer.path));
    }
  } else if (kind === 'react-router') {
    const built = await bundle(
      "export { routes } from './src/router.jsx'; export { default as AccountRoutes } from './src/AccountRoutes.jsx';" +
        "export { createRoutesFromChildren, matchRoutes } from 'react-router-dom';",
    );
    const { routes, AccountRoutes, createRoutesFromChildren, matchRoutes } = load(built.outputFiles[0].text, path.join(root, 'routes.bundle.cjs'));
    const shows = (r) => (r.element ? r.element.type.name : '');
    const walk = (list, base) => {
      for (const r of list) {
        const at = r.index ? base : join(base, r.path || '');
        // The router's own matching must land on this route at its full path.
        const probe = at.replace(/:\w+/g, 'x').replace(/\/\*$/, '/x');
        const hit = matchRoutes(routes, probe);
        if (!hit || !hit.some((h) => h.route === r) && !r.children) throw new Error(`${at} does not match its route`);
        add(r.index ? 'INDEX' : '', at, shows(r));
        if (r.children) walk(r.children, at);
      }
    };
    walk(routes, '/');
    // Routes a component renders are matched below the route that shows it.
    const nested = createRoutesFromChildren(AccountRoutes().props.children);
    const walkNested = (list, base) => {
      for (const r of list) {
        // an index route at the top stands where the component renders: "/" below it
        const at = r.index ? base || '/' : base ? join(base, r.path) : r.path;
        add(r.index ? 'INDEX' : '', at, shows(r));
        if (r.children) walkNested(r.children, at);
      }
    };
    walkNested(nested, '');
  } else if (kind === 'vue-router') {
    const built = await bundle("export { default } from './src/router/index.js';");
    const router = load(built.outputFiles[0].text, path.join(root, 'routes.bundle.cjs')).default;
    for (const r of router.getRoutes()) {
      const c = r.components && r.components.default;
      const shows = r.redirect ? `→ ${r.redirect}` : typeof c === 'function' ? 'lazy' : c ? c.name : '';
      add('', r.path, shows);
    }
  } else if (kind === 'angular') {
    // The app's routes, and a lazy module's below the route that loads it, as the router visits them.
    const built = await bundle("export { routes } from './src/app/app.routes.ts';");
    const { routes } = load(built.outputFiles[0].text, path.join(root, 'routes.bundle.cjs'));
    const walk = async (list, base) => {
      for (const r of list) {
        const at = join(base, r.path);
        const c = r.component;
        add('', at, r.redirectTo ? `→ ${r.redirectTo}` : r.loadChildren ? 'lazy' : c ? c.name : '');
        if (r.children) await walk(r.children, at);
        if (r.loadChildren) {
          const loaded = await r.loadChildren();
          for (const i of loaded.meta.imports) if (i.routes) await walk(i.routes, at);
        }
      }
    };
    await walk(routes, '/');
  } else throw new Error(`no kind ${kind}`);
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
}

main(process.argv[2]).catch((e) => {
  console.error(e);
  process.exit(1);
});
