#!/bin/bash
# Makes a real project of one kind in DIR for the tests of the analyzer packages, from registry
# packages through npm and the framework's own generators:
#
#   codeigniter4  the npm registry's codeigniter4 package (a CodeIgniter 4 application tree),
#                 with a controller, a model, a filter, a migration and their routes added,
#                 nested route groups with options, resources and a module (modules/Blog)
#   codeigniter3  testdata/codeigniter3: the version-3 layout (application/, system/core/)
#   vue           create-vue's starter with the router and Pinia, installed
#   react         create-vite's React template, installed
#   express       express-generator's application, installed
#   angular       @angular/cli's new workspace with a routed component, a lazy module with child
#                 routes, a service, a pipe, the environments and a library (projects/ui-kit), installed
#   react-router  a hand-made React app on react-router 6: createBrowserRouter with nested
#                 children and index routes, <Routes> in a component, a class and an async
#                 component, a js-cookie call
#   vue-router    create-vue's starter with the router and Pinia, its routes given children, a
#                 param with a pattern and redirects
#   express-mounts  a hand-made Express app: routers mounted on prefixes, route() chains, array paths,
#                 handlers that call get() on other things
#   fastify       a hand-made Fastify app: plugins registered with a prefix, route() and shorthands
#   koa           a hand-made Koa app on @koa/router: a prefixed router and ones nested in it, a
#                 prefixed router nested in it and one koa-mount mounts
#   next          a Next.js app on @next/mdx laid out by hand, not installed: the app router's
#                 pages with a route group, a private folder, dynamic and catch-all segments,
#                 intercepting routes of each level, Markdown pages and a route handler, beside
#                 the pages router's pages and an API route
#   nuxt          a Nuxt app laid out by hand, not installed: pages with params, params within
#                 a segment, an index, a catch-all, an optional param and a route group
#   laravel-vue   scripts/laravel_app.sh's Laravel application with create-vite's Vue template
#                 as its front end in the same folder
#   workspaces    an npm-workspaces monorepo: apps/web (React) and apps/api (Express) asking for
#                 other versions of one package, installed from the root
#                 (the yarn server asks for an older semver than Fastify itself)
#   yarn          a Fastify server installed with yarn 1 (the registry's yarn package)
#   pnpm          a Koa server installed with pnpm (the registry's pnpm package)
#
# "xray_projects.sh bin yarn" (or pnpm) prints the folder of that manager's commands instead.
#
# What npm fetches is cached in CACHE (default: build/xray-cache of the checkout); once a kind
# has been made, later runs take everything from there with npm offline.
set -euo pipefail
kind=${1:?usage: xray_projects.sh KIND DIR}
dir=${2:?usage: xray_projects.sh KIND DIR}
here="$(cd "$(dirname "$0")/.." && pwd)"
cache=${KIV_XRAY_CACHE:-$here/build/xray-cache}
mkdir -p "$cache/npm"
cache=$(cd "$cache" && pwd)

# The versions the tests were written against: they run on Debian's Node.js 20 and PHP 8.2.
CODEIGNITER4=codeigniter4@4.1.3
CREATE_VUE=create-vue@3.18.5
CREATE_VITE=create-vite@9.4.1
EXPRESS_GENERATOR=express-generator@4.16.1
REACT='"react": "18.3.1", "react-dom": "18.3.1"'
ANGULAR_CLI=@angular/cli@20.3.43
YARN=yarn@1.22.22
PNPM=pnpm@9.15.9

export npm_config_cache="$cache/npm" npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
export npm_config_loglevel=error NG_CLI_ANALYTICS=false
# The first run fills the cache from the registry; every later one stays offline. A stamp holds
# for this script as it is: a changed one may ask for packages the cache lacks.
stamp="$cache/.made-$kind-$(sha1sum "$0" | cut -c1-12)"
if [[ -f $stamp ]]; then export npm_config_offline=true; else export npm_config_prefer_offline=true; fi

# Tests make projects side by side over one cache: what goes into it is made under a lock, in a
# folder of its own, and moved into place whole.
fill() { flock 9; "$@"; } 9>"$cache/.fill.lock"

# A command-line package from the cache: its files unpacked in $cache/tools/<name>, installed once.
install_tool() {
  local spec=$1 folder=$2
  [[ -f $folder/.complete ]] && return
  rm -rf "$folder" "$folder.part"
  mkdir -p "$folder.part"
  echo '{"private":true}' >"$folder.part/package.json"
  (cd "$folder.part" && npm install --no-save "$spec" >/dev/null)
  touch "$folder.part/.complete"
  mv "$folder.part" "$folder"
}
tool() {
  local folder="$cache/tools/${1//[@\/]/_}"
  mkdir -p "$cache/tools"
  fill install_tool "$1" "$folder"
  echo "$folder/node_modules/.bin"
}

pack_codeigniter() {
  local tgz=$1
  [[ -f $tgz ]] && return
  local part
  part=$(mktemp -d "$cache/.pack.XXXXXX")
  (cd "$part" && npm pack "$CODEIGNITER4" --silent >/dev/null)
  mv "$part"/*.tgz "$tgz"
  rm -rf "$part"
}

install() { (cd "$1" && npm install --ignore-scripts >/dev/null); }

# A hand-made project: its manifest with these dependencies (and dev ones), then the files given
# on stdin as "=== path" headers each followed by the file's text.
handmade() {
  local name=$1 deps=$2 dev=${3:-}
  mkdir -p "$dir"
  printf '{\n  "name": "%s",\n  "version": "1.0.0",\n  "private": true,\n  "scripts": {"start": "node server.js"},\n  "dependencies": {%s},\n  "devDependencies": {%s}\n}\n' \
    "$name" "$deps" "$dev" >"$dir/package.json"
  files "$dir"
  install "$dir"
}
files() {
  local out=""
  while IFS= read -r line; do
    if [[ $line == "=== "* ]]; then
      out="$1/${line#=== }"
      mkdir -p "$(dirname "$out")"
      : >"$out"
    else
      printf '%s\n' "$line" >>"$out"
    fi
  done
}

# A CodeIgniter controller of NAMESPACE and CLASS in FILE whose public METHODS each answer their name.
controller() {
  local ns=$1 class=$2 file=$3 m
  shift 3
  {
    printf '<?php\n\nnamespace %s;\n\nuse App\\Controllers\\BaseController;\n\nclass %s extends BaseController\n{\n' "$ns" "$class"
    for m in "$@"; do printf "\tpublic function %s(...\$args)\n\t{\n\t\treturn '%s';\n\t}\n\n" "$m" "$m"; done
    printf '}\n'
  } >"$file"
}

# A manifest written short, laid out as npm writes one: a key a line.
tidy() { node -e 'const f = process.argv[1], fs = require("fs"); fs.writeFileSync(f, JSON.stringify(JSON.parse(fs.readFileSync(f, "utf8")), null, 2) + "\n")' "$1"; }

# A one-file server in DIR: package.json with these dependencies and devDependencies (JSON
# members), and server.js of the line given.
server_project() {
  mkdir -p "$dir"
  cat >"$dir/package.json" <<JSON
{ "name": "$1", "version": "1.0.0", "private": true,
  "scripts": { "start": "node server.js" },
  "dependencies": { $2 },
  "devDependencies": { $3 } }
JSON
  tidy "$dir/package.json"
  echo "$4" >"$dir/server.js"
}

if [[ $kind == bin ]]; then
  case $dir in
    yarn) tool "$YARN" ;;
    pnpm) tool "$PNPM" ;;
    *) echo "xray_projects.sh: no manager $dir" >&2; exit 2 ;;
  esac
  exit 0
fi

# The starters name the project after its folder: they make "app" in a scratch folder, moved to DIR.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$(dirname "$dir")"
[[ ! -e $dir ]] || { echo "xray_projects.sh: $dir is there already" >&2; exit 2; }
case $kind in
  codeigniter4)
    tgz="$cache/${CODEIGNITER4/@/-}.tgz"
    fill pack_codeigniter "$tgz"
    mkdir -p "$dir"
    tar xzf "$tgz" -C "$dir" --strip-components=1
    cd "$dir"
    # The application's own settings file, from the env it ships.
    sed -e 's/^# CI_ENVIRONMENT = production/CI_ENVIRONMENT = development/' \
        -e "s|^# app.baseURL = ''|app.baseURL = 'http://shop.test/'|" \
        -e 's/^# database.default.DBDriver = MySQLi/database.default.DBDriver = SQLite3/' \
        -e 's/^# database.default.password = root/database.default.password = ci-password-never-shown/' \
        -e 's/^# encryption.key =/encryption.key = ci-key-never-shown/' env >.env
    mkdir -p app/Filters app/Database/Migrations
    cat >app/Controllers/Posts.php <<'PHP'
<?php

namespace App\Controllers;

use App\Models\PostModel;

class Posts extends BaseController
{
	public function index()
	{
		return view('welcome_message', ['posts' => model(PostModel::class)->findAll()]);
	}

	public function show($id)
	{
		return $this->response->setJSON(model(PostModel::class)->find($id));
	}

	public function create()
	{
		model(PostModel::class)->insert($this->request->getPost(['title', 'body']));
		return redirect()->to('/posts');
	}
}
PHP
    cat >app/Models/PostModel.php <<'PHP'
<?php

namespace App\Models;

use CodeIgniter\Model;

class PostModel extends Model
{
	protected $table         = 'posts';
	protected $primaryKey    = 'id';
	protected $returnType    = 'array';
	protected $allowedFields = ['title', 'body'];
	protected $useTimestamps = true;
}
PHP
    cat >app/Filters/AdminOnly.php <<'PHP'
<?php

namespace App\Filters;

use CodeIgniter\Filters\FilterInterface;
use CodeIgniter\HTTP\RequestInterface;
use CodeIgniter\HTTP\ResponseInterface;

class AdminOnly implements FilterInterface
{
	public function before(RequestInterface $request, $arguments = null)
	{
		if (! session('admin')) {
			return redirect()->to('/');
		}
	}

	public function after(RequestInterface $request, ResponseInterface $response, $arguments = null)
	{
	}
}
PHP
    cat >app/Database/Migrations/2024-05-01-120000_CreatePosts.php <<'PHP'
<?php

namespace App\Database\Migrations;

use CodeIgniter\Database\Migration;

class CreatePosts extends Migration
{
	public function up()
	{
		$this->forge->addField(['id' => ['type' => 'INTEGER', 'auto_increment' => true], 'title' => ['type' => 'TEXT'], 'body' => ['type' => 'TEXT']]);
		$this->forge->addKey('id', true);
		$this->forge->createTable('posts');
	}

	public function down()
	{
		$this->forge->dropTable('posts');
	}
}
PHP
    sed -i "s#^\(\s*\)'honeypot' => Honeypot::class,#&\n\1'admin'    => \\\\App\\\\Filters\\\\AdminOnly::class,#" app/Config/Filters.php
    sed -i "s#^\$routes->get('/', 'Home::index');#&\n\$routes->get('posts', 'Posts::index');\n\$routes->get('posts/(:num)', 'Posts::show/\$1');\n\$routes->post('posts', 'Posts::create', ['filter' => 'admin']);#" app/Config/Routes.php
    # Groups nested with their options, resources with theirs, a module found through psr4.
    mkdir -p app/Config/Routes
    cat >app/Config/Routes/Admin.php <<'PHP'
<?php

$routes->group('admin', ['filter' => 'admin', 'namespace' => 'App\Controllers\Admin'], static function ($routes) {
	$routes->get('/', 'Dashboard::index');
	$routes->match(['get', 'post'], 'settings', 'Dashboard::settings');
	$routes->group('reports', static function ($routes) {
		$routes->get('(:num)', 'Reports::show/$1');
		$routes->post('export', 'Reports::export', ['filter' => 'csrf']);
	});
	$routes->group('audit', ['namespace' => 'App\Controllers'], static function ($routes) {
		$routes->get('/', 'Posts::index'); // a group of its own options leaves the outer ones
	});
	$routes->resource('photos', ['only' => ['index', 'show'], 'placeholder' => '(:num)']);
});
$routes->resource('tags', ['except' => 'new,edit', 'websafe' => 1]);
$routes->presenter('albums', ['only' => ['index', 'show', 'remove']]);
$routes->cli('tools/cleanup', 'Tools::cleanup');
PHP
    sed -i "s#^\(\s*\)'Config'      => APPPATH . 'Config',#&\n\1'Acme\\\\Blog' => ROOTPATH . 'modules/Blog',#" app/Config/Autoload.php
    mkdir -p modules/Blog/Config modules/Blog/Controllers app/Controllers/Admin
    cat >modules/Blog/Config/Routes.php <<'PHP'
<?php

$routes->group('blog', ['namespace' => 'Acme\Blog\Controllers'], static function ($routes) {
	$routes->get('/', 'Entries::index');
	$routes->get('(:segment)', 'Entries::show/$1');
});
PHP
    controller 'Acme\Blog\Controllers' Entries modules/Blog/Controllers/Entries.php index show
    controller 'App\Controllers\Admin' Dashboard app/Controllers/Admin/Dashboard.php index settings
    sed -i "s#^\(if (file_exists(APPPATH . 'Config/' . ENVIRONMENT . '/Routes.php'))\)#require APPPATH . 'Config/Routes/Admin.php';\n\n&#" app/Config/Routes.php
    grep -q "Posts::create" app/Config/Routes.php && grep -q AdminOnly app/Config/Filters.php
    grep -q "Routes/Admin.php" app/Config/Routes.php && grep -q "'Acme.Blog'" app/Config/Autoload.php
    ;;
  codeigniter3)
    mkdir -p "$dir"
    cp -a "$here/testdata/codeigniter3/." "$dir/"
    ;;
  vue)
    bin=$(tool "$CREATE_VUE")
    (cd "$scratch" && "$bin/create-vue" app --router --pinia --force >/dev/null)
    mv "$scratch/app" "$dir"
    install "$dir"
    ;;
  react)
    bin=$(tool "$CREATE_VITE")
    (cd "$scratch" && "$bin/create-vite" app --template react --no-interactive >/dev/null)
    mv "$scratch/app" "$dir"
    install "$dir"
    ;;
  express)
    bin=$(tool "$EXPRESS_GENERATOR")
    "$bin/express" --no-view --force "$dir" >/dev/null
    printf 'PORT=3000\nSESSION_SECRET=express-secret-never-shown\nSTRIPE_SK=express-sk-never-shown\nGITHUB_PAT=express-pat-never-shown\nJWT=express-jwt-never-shown\nMONKEY_NAME=bonobo\n' >"$dir/.env"
    printf 'PORT=\nSESSION_SECRET=\nDATABASE_URL=\n' >"$dir/.env.example"
    install "$dir"
    ;;
  angular)
    bin=$(tool "$ANGULAR_CLI")
    (cd "$scratch" && "$bin/ng" new app --defaults --skip-git --skip-install --routing >/dev/null)
    mv "$scratch/app" "$dir"
    install "$dir"
    cd "$dir"
    "$bin/ng" generate component heroes >/dev/null
    "$bin/ng" generate service hero >/dev/null
    "$bin/ng" generate pipe shout >/dev/null
    "$bin/ng" generate environments >/dev/null
    # A library of the workspace, with a manifest of its own; its build tool is left out of the
    # installed workspace's manifest.
    cp package.json package.json.installed
    "$bin/ng" generate library ui-kit --skip-install >/dev/null
    mv package.json.installed package.json
    # The component gets its route, as the tutorial's first step writes it.
    cat >src/app/app.routes.ts <<'TS'
import { Routes } from '@angular/router';
import { Heroes } from './heroes/heroes';

export const routes: Routes = [
  { path: 'heroes', component: Heroes },
  { path: 'admin', loadChildren: () => import('./admin/admin-module').then((m) => m.AdminModule) },
  { path: '', redirectTo: '/heroes', pathMatch: 'full' },
];
TS
    # A module loaded on its first visit, with child routes of its own.
    mkdir -p src/app/admin
    cat >src/app/admin/admin-module.ts <<'TS'
import { NgModule } from '@angular/core';
import { RouterModule, Routes } from '@angular/router';
import { Heroes } from '../heroes/heroes';

const routes: Routes = [
  { path: '', component: Heroes },
  { path: 'users/:id', component: Heroes },
];

@NgModule({ imports: [RouterModule.forChild(routes)] })
export class AdminModule {}
TS
    ;;
  react-router)
    handmade shop "$REACT, \"react-router-dom\": \"6.30.1\", \"js-cookie\": \"3.0.5\"" '"esbuild": "0.25.0"' <<'JSX'
=== src/main.jsx
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { RouterProvider } from 'react-router-dom'
import { router } from './router'

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <RouterProvider router={router} />
  </StrictMode>,
)
=== src/router.jsx
import { createBrowserRouter } from 'react-router-dom'
import Layout from './Layout'
import Home from './pages/Home'
import Products from './pages/Products'
import ProductList from './pages/ProductList'
import Product from './pages/Product'
import Login from './pages/Login'
import AccountRoutes from './AccountRoutes'

export const routes = [
  {
    path: '/',
    element: <Layout />,
    children: [
      { index: true, element: <Home /> },
      {
        path: 'products',
        element: <Products />,
        children: [
          { index: true, element: <ProductList /> },
          { path: ':productId', element: <Product /> },
        ],
      },
      { path: 'account/*', element: <AccountRoutes /> },
    ],
  },
  { path: '/login', element: <Login /> },
]

export const router = createBrowserRouter(routes)
=== src/AccountRoutes.jsx
import { Routes, Route } from 'react-router-dom'
import Settings from './pages/Settings'
import Profile from './pages/Profile'
import Order from './pages/Order'
import Overview from './pages/Overview'

export default function AccountRoutes() {
  return (
    <Routes>
      <Route index element={<Overview />} />
      <Route path="settings" element={<Settings />}>
        <Route index element={<Profile />} />
        <Route path="orders/:orderId" element={<Order />} />
      </Route>
    </Routes>
  )
}
=== src/Layout.jsx
import { Outlet } from 'react-router-dom'
import ErrorBoundary from './ErrorBoundary'

export default function Layout() {
  return <ErrorBoundary><Outlet /></ErrorBoundary>
}
=== src/ErrorBoundary.jsx
import { Component } from 'react'

export default class ErrorBoundary extends Component {
  state = { failed: false }
  static getDerivedStateFromError() {
    return { failed: true }
  }
  render() {
    return this.state.failed ? <p>Something went wrong.</p> : this.props.children
  }
}
=== src/pages/Home.jsx
export default function Home() {
  return <h1>Shop</h1>
}
=== src/pages/Overview.jsx
export default function Overview() {
  return <h2>Account</h2>
}
=== src/pages/Products.jsx
import { Outlet } from 'react-router-dom'

export default function Products() {
  return <section><Outlet /></section>
}
=== src/pages/ProductList.jsx
export default function ProductList() {
  return <ul />
}
=== src/pages/Product.jsx
import { useParams } from 'react-router-dom'

export default function Product() {
  const { productId } = useParams()
  return <h2>{productId}</h2>
}
=== src/pages/Login.jsx
import Cookies from 'js-cookie'

export default function Login() {
  const signIn = () => Cookies.set('session', 'signed-in', { path: '/' })
  return <button onClick={signIn}>Sign in</button>
}
=== src/pages/Settings.jsx
import { Outlet } from 'react-router-dom'

export default function Settings() {
  return <Outlet />
}
=== src/pages/Profile.jsx
export default function Profile() {
  return <p>Profile</p>
}
=== src/pages/Order.jsx
export default async function Order() {
  const order = await fetch('/api/order').then((r) => r.json())
  return <p>{order.id}</p>
}
=== index.html
<!doctype html>
<div id="root"></div>
<script type="module" src="/src/main.jsx"></script>
JSX
    ;;
  vue-router)
    bin=$(tool "$CREATE_VUE")
    (cd "$scratch" && "$bin/create-vue" app --router --pinia --force >/dev/null)
    mv "$scratch/app" "$dir"
    files "$dir" <<'JS'
=== src/router/index.js
import { createRouter, createWebHistory } from 'vue-router'
import HomeView from '../views/HomeView.vue'
import OrdersView from '../views/OrdersView.vue'
import OrderView from '../views/OrderView.vue'

const router = createRouter({
  history: createWebHistory(import.meta.env.BASE_URL),
  routes: [
    { path: '/', name: 'home', component: HomeView },
    {
      path: '/account',
      component: () => import('../views/AboutView.vue'),
      children: [
        { path: '', name: 'account', component: () => import('../views/AboutView.vue') },
        { path: 'orders', name: 'orders', component: OrdersView },
        { path: 'orders/:id(\\d+)', name: 'order', component: OrderView },
        { path: 'history', redirect: '/account/orders' },
      ],
    },
    { path: '/about', name: 'about', component: () => import('../views/AboutView.vue') },
    { path: '/:pathMatch(.*)*', redirect: '/' },
  ],
})

export default router
=== src/views/OrdersView.vue
<script setup>
import { useCounterStore } from '../stores/counter'
const orders = useCounterStore()
</script>

<template>
  <RouterView />
</template>
=== src/views/OrderView.vue
<template>
  <p>{{ $route.params.id }}</p>
</template>
JS
    install "$dir"
    ;;
  express-mounts)
    handmade api '"express": "4.21.2"' <<'JS'
=== server.js
const app = require('./app');

app.listen(process.env.PORT || 3000);
=== app.js
const express = require('express');
const users = require('./routes/users');
const orders = require('./routes/orders');

const app = express();
app.use(express.json());

app.get('/health', (req, res) => res.send('ok'));
app.get(['/', '/home'], (req, res) => res.send('home'));
app.use('/api/v1', users);
app.use('/api/v1/orders', orders);

module.exports = app;
=== routes/users.js
const express = require('express');

const router = express.Router();

const defaults = { get: (key, fallback) => fallback };
const lookup = () => new Map([['/x', 1]]);

function listUsers(req, res) {
  res.json([]);
}

router.get('/users', listUsers);
router.get('/users/:id/limit', (req, res) => {
  const limit = defaults.get('limit', 10);
  res.json({ limit });
});
router.post('/users/:id/tags', (req, res) => {
  res.json(lookup().get('/x'));
});
router.route('/search')
  .post((req, res) => {
    res.json(new URLSearchParams(req.query).get('q'));
  });
router.post('/users', (req, res) => res.status(201).end());
router.route('/users/:id')
  .get((req, res) => res.json({ id: req.params.id }))
  .put((req, res) => res.end())
  .delete((req, res) => res.status(204).end());

module.exports = router;
=== routes/orders.js
const router = require('express').Router();

router.get('/', (req, res) => res.json([]));
router.get(['/:id', '/by-number/:number'], (req, res) => res.json({}));
router.patch('/:id', (req, res) => res.end());

module.exports = router;
JS
    ;;
  fastify)
    handmade api '"fastify": "5.6.1", "fastify-plugin": "5.0.1"' <<'JS'
=== server.js
const build = require('./app');

build().listen({ port: Number(process.env.PORT) || 3000, host: '127.0.0.1' });
=== app.js
const Fastify = require('fastify');

module.exports = function build() {
  const fastify = Fastify();
  fastify.get('/health', async () => 'ok');
  fastify.register(require('./routes/users'), { prefix: '/api/users' });
  fastify.register(require('./routes/orders'), { prefix: '/api/orders' });
  return fastify;
};
=== routes/users.js
module.exports = async function users(fastify) {
  fastify.get('/', async () => []);
  fastify.post('/', async (request, reply) => reply.code(201).send());
  fastify.route({
    method: 'PUT',
    url: '/:id',
    handler: async () => ({}),
  });
};
=== routes/orders.js
module.exports = async function orders(fastify) {
  fastify.get('/:id', async () => ({}));
  fastify.delete('/:id', async () => null);
};
JS
    ;;
  koa)
    handmade api '"koa": "2.16.1", "@koa/router": "13.1.0", "koa-mount": "4.2.0"' <<'JS'
=== server.js
const app = require('./app');

app.listen(process.env.PORT || 3000);
=== app.js
const Koa = require('koa');
const mount = require('koa-mount');
const api = require('./routes/api');
const shop = require('./routes/shop');

const app = new Koa();
app.use(api.routes());
app.use(api.allowedMethods());
app.use(mount('/v2', shop.routes()));

module.exports = app;
=== routes/api.js
const Router = require('@koa/router');
const users = require('./users');
const orders = require('./orders');

const api = new Router({ prefix: '/api' });

api.get('/health', (ctx) => {
  ctx.body = 'ok';
});
api.use('/users', users.routes());
api.use('/shops', orders.routes());

module.exports = api;
=== routes/orders.js
const Router = require('@koa/router');

const orders = new Router({ prefix: '/orders' });

orders.get('/:id', (ctx) => {
  ctx.body = {};
});

module.exports = orders;
=== routes/shop.js
const Router = require('@koa/router');

const shop = new Router({ prefix: '/shop' });

shop.get('/items', (ctx) => {
  ctx.body = [];
});

module.exports = shop;
=== routes/users.js
const Router = require('@koa/router');

const users = new Router();

users.get('/', (ctx) => {
  ctx.body = [];
});
users.post('/', (ctx) => {
  ctx.status = 201;
});
users.get('/:id', (ctx) => {
  ctx.body = {};
});

module.exports = users;
JS
    ;;
  next)
    mkdir -p "$dir"
    printf '{\n  "name": "site",\n  "private": true,\n  "dependencies": {"next": "15.1.0", "@next/mdx": "15.1.0", %s}\n}\n' "$REACT" >"$dir/package.json"
    page() { printf 'export default function %s() {\n  return <main />\n}\n' "$1"; }
    for f in Home:app/page.tsx About:"app/(marketing)/about/page.tsx" Post:"app/blog/[slug]/page.tsx" \
      Docs:"app/docs/[...slug]/page.tsx" Shop:"app/shop/[[...slug]]/page.tsx" Hidden:app/_drafts/page.tsx \
      Legacy:pages/legacy/index.tsx LegacyPost:"pages/posts/[id].tsx" App:pages/_app.tsx Document:pages/_document.tsx \
      Photo:"app/photos/[id]/page.tsx" PhotoModal:"app/@modal/(.)photos/[id]/page.tsx" FeedPhoto:"app/feed/(..)photos/[id]/page.tsx" \
      PostLogin:"app/blog/[slug]/(..)(..)login/page.tsx" Search:"app/feed/(...)search/page.tsx"; do
      mkdir -p "$dir/$(dirname "${f#*:}")"
      page "${f%%:*}" >"$dir/${f#*:}"
    done
    files "$dir" <<'JS'
=== next.config.mjs
import createMDX from '@next/mdx'

export default createMDX()({ pageExtensions: ['js', 'jsx', 'md', 'mdx', 'ts', 'tsx'] })
=== app/guide/page.mdx
# Guide
=== pages/notes.md
# Notes
=== app/layout.tsx
export default function RootLayout({ children }) {
  return <html><body>{children}</body></html>
}
=== app/_drafts/Card.tsx
export function Card() {
  return <div />
}
=== app/api/health/route.ts
export async function GET() {
  return Response.json({ ok: true })
}
export async function POST() {
  return new Response(null, { status: 204 })
}
=== pages/api/users/[id].ts
export default function handler(req, res) {
  res.status(200).json({ id: req.query.id })
}
JS
    ;;
  nuxt)
    mkdir -p "$dir"
    printf '{\n  "name": "shop",\n  "private": true,\n  "dependencies": {"nuxt": "3.15.0", "vue": "3.5.13"}\n}\n' >"$dir/package.json"
    echo 'export default defineNuxtConfig({})' >"$dir/nuxt.config.ts"
    for f in app.vue components/Nav.vue pages/index.vue pages/about.vue pages/users/index.vue "pages/users/[id].vue" \
      "pages/posts/[[page]].vue" "pages/[...slug].vue" "pages/(admin)/settings.vue" \
      "pages/users/[id]-edit.vue" "pages/shop/item-[slug].vue"; do
      mkdir -p "$dir/$(dirname "$f")"
      printf '<template>\n  <div />\n</template>\n' >"$dir/$f"
    done
    ;;
  laravel-vue)
    "$here/scripts/laravel_app.sh" "$dir"
    bin=$(tool "$CREATE_VITE")
    (cd "$scratch" && "$bin/create-vite" front --template vue --no-interactive >/dev/null)
    mkdir -p "$dir/resources/js"
    cp -a "$scratch/front/src/." "$dir/resources/js/"
    cp "$scratch/front/package.json" "$scratch/front/vite.config.js" "$dir/"
    install "$dir"
    ;;
  workspaces)
    mkdir -p "$dir/apps/web" "$dir/apps/api"
    cat >"$dir/package.json" <<'JSON'
{ "name": "monorepo", "private": true, "workspaces": ["apps/*"] }
JSON
    cat >"$dir/apps/web/package.json" <<'JSON'
{ "name": "web", "version": "1.0.0", "private": true,
  "scripts": { "dev": "vite", "build": "vite build" },
  "dependencies": { "react": "^18.2.0", "react-dom": "^18.2.0", "ms": "~2.0.0" },
  "devDependencies": { "vite": "^5.4.0" } }
JSON
    cat >"$dir/apps/api/package.json" <<'JSON'
{ "name": "api", "version": "1.0.0", "private": true,
  "scripts": { "start": "node server.js" },
  "dependencies": { "express": "^4.19.0", "ms": "^2.1.3" } }
JSON
    for f in "$dir/package.json" "$dir"/apps/*/package.json; do tidy "$f"; done
    echo "require('express')().listen(3000);" >"$dir/apps/api/server.js"
    install "$dir"
    ;;
  yarn)
    bin=$(tool "$YARN")
    server_project fastify-app '"fastify": "^4.26.0", "@fastify/cors": "^9.0.0"' '"semver": "^6.3.0"' \
      "require('fastify')().listen({ port: 3000 });"
    (cd "$dir" && YARN_CACHE_FOLDER="$cache/yarn" "$bin/yarn" install --prefer-offline --non-interactive --silent >/dev/null)
    ;;
  pnpm)
    bin=$(tool "$PNPM")
    server_project koa-app '"koa": "^2.15.0", "@koa/router": "^12.0.1"' '"typescript": "~5.4.0"' \
      "new (require('koa'))().listen(3000);"
    # The store and the registry's answers are the project's settings, as every later pnpm
    # command there (offline ones too) must find them whatever the home folder.
    printf 'store-dir=%s\ncache-dir=%s\n' "$cache/pnpm" "$cache/pnpm-cache" >"$dir/.npmrc"
    (cd "$dir" && "$bin/pnpm" install --prefer-offline --ignore-scripts --reporter=silent >/dev/null)
    ;;
  *)
    echo "xray_projects.sh: no kind $kind" >&2
    exit 2
    ;;
esac
touch "$stamp"
