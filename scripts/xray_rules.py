#!/usr/bin/env python3
# Writes the rule files (analyzer.json) of the CodeIgniter, Node, Vue, React and Angular X-rays in
# packages/: the four that read package.json share their facts, sections, warnings and console
# actions from here, so one edit reaches all of them. Edit this file, run it, then sign the catalog.
# It stays one file so that the shared parts and the five X-rays that use them are read together.
import json
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packages")

def L(en, pt=None):
    return {"en": en, "pt-BR": pt if pt is not None else en}

YES = L("yes", "sim")
JS = "{js,mjs,cjs,ts,mts,cts,jsx,tsx}"
SKIP = ["dist/**", "build/**", "coverage/**", "out/**", ".next/**", ".nuxt/**", ".angular/**", "public/**"]

def dep(name):
    return {"any": [
        {"json": [{"file": "package.json", "pointer": "/dependencies/" + name.replace("~", "~0").replace("/", "~1")}]},
        {"json": [{"file": "package.json", "pointer": "/devDependencies/" + name.replace("~", "~0").replace("/", "~1")}]},
    ]}

# The lock files a package manager writes, the project's own first, then its workspace root's.
LOCKS = ["package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml",
         "@workspace/package-lock.json", "@workspace/npm-shrinkwrap.json", "@workspace/yarn.lock", "@workspace/pnpm-lock.yaml"]
# A member of an npm, yarn or pnpm workspace is installed from the workspace's root.
WORKSPACE = {"file": ["package.json", "pnpm-workspace.yaml"], "pointers": ["/workspaces", "/workspaces/packages", "/packages"],
             "read": ["package.json"] + [f.split("/", 1)[1] for f in LOCKS if f.startswith("@")] + ["node_modules/.package-lock.json"]}

def lock(name):
    return [{"lock": {"file": LOCKS, "lists": ["/packages", "/dependencies"], "name": name}},
            {"json": {"file": "package.json", "pointer": "/dependencies/" + name.replace("/", "~1")}},
            {"json": {"file": "package.json", "pointer": "/devDependencies/" + name.replace("/", "~1")}}]

# ---- what every package.json project shows

LOCK_NAMES = ["package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock", "bun.lockb"]
MANAGER_OF = {"package-lock.json": "npm", "npm-shrinkwrap.json": "npm", "yarn.lock": "yarn", "pnpm-lock.yaml": "pnpm",
              "bun.lock": "bun", "bun.lockb": "bun"}

# After the manager package.json names, the one whose lock file is there (the project's, then
# its workspace root's).
MANAGER_BY_LOCK = [{"exists": p + f, "value": MANAGER_OF[f]} for p in ["", "@workspace/"]
                   for f in ["pnpm-lock.yaml", "yarn.lock", "bun.lock", "bun.lockb", "package-lock.json", "npm-shrinkwrap.json"]]

def node_facts():
    return [
        {"id": "package", "label": L("Package", "Pacote"), "from": [{"json": {"file": "package.json", "pointer": "/name"}}]},
        {"id": "packageVersion", "label": L("Package version", "Versão do pacote"), "from": [{"json": {"file": "package.json", "pointer": "/version"}}]},
        {"id": "nodeEngine", "label": L("Node.js asked for", "Node.js pedido"), "from": [{"json": {"file": "package.json", "pointer": "/engines/node"}}]},
        {"id": "nodePinned", "label": L("Node.js of the project", "Node.js do projeto"), "from": [
            {"regex": {"file": ".nvmrc", "regex": "^\\s*v?([^\\s#]+)"}},
            {"regex": {"file": ".node-version", "regex": "^\\s*v?([^\\s#]+)"}},
            {"json": {"file": "package.json", "pointer": "/volta/node"}}]},
        {"id": "moduleType", "label": L("Modules", "Módulos"), "from": [
            {"json": {"file": "package.json", "pointer": "/type"}},
            {"exists": "package.json", "value": "commonjs"}]},
        {"id": "manager", "label": L("Package manager", "Gerenciador de pacotes"), "from": [
            *[{"json": {"file": f, "pointer": "/packageManager"}} for f in ["package.json", "@workspace/package.json"]], *MANAGER_BY_LOCK]},
        # The program the console runs: never one that would write another manager's lock file.
        {"id": "pm", "hidden": True, "from": [
            *[{"regex": {"file": f, "regex": "\"packageManager\"\\s*:\\s*\"(npm|yarn|pnpm|bun)@"}} for f in ["package.json", "@workspace/package.json"]],
            *MANAGER_BY_LOCK, {"value": "npm"}]},
        {"id": "lockFile", "label": L("Lock file", "Lock file"), "from": [
            *[{"exists": f} for f in LOCK_NAMES],
            *[{"exists": "@workspace/" + f, "value": L("the workspace root's " + f, f + " da raiz do workspace")} for f in LOCK_NAMES]]},
        {"id": "lockVersion", "hidden": True, "from": [{"json": {"file": f, "pointer": "/lockfileVersion"}} for f in ["package-lock.json", "@workspace/package-lock.json"]]},
        {"id": "installed", "hidden": True, "from": [{"exists": f, "value": "yes"} for f in ["node_modules/.package-lock.json", "@workspace/node_modules/.package-lock.json"]]},
        {"id": "typescript", "label": "TypeScript", "from": lock("typescript")[:1] + [{"exists": "tsconfig.json", "value": YES}]},
        {"id": "main", "label": L("Main file", "Arquivo principal"), "from": [{"json": {"file": "package.json", "pointer": "/main"}}]},
        {"id": "moduleEntry", "label": L("ES module entry", "Entrada ES module"), "from": [{"json": {"file": "package.json", "pointer": "/module"}}]},
        {"id": "bin", "label": L("Commands it installs", "Comandos que instala"), "from": [
            {"json": {"file": "package.json", "pointer": "/bin/*", "join": ", "}},
            {"json": {"file": "package.json", "pointer": "/bin"}}]},
        {"id": "workspaces", "label": "Workspaces", "from": [{"json": {"file": "package.json", "pointer": "/workspaces/*", "join": ", "}}]},
    ]

def build_tool_facts():
    return [
        {"id": "buildTool", "label": L("Build tool", "Ferramenta de build"), "from": [
            {"exists": "vite.config.{js,mjs,cjs,ts,mts}", "value": "Vite"},
            {"exists": "angular.json", "value": "Angular CLI"},
            {"exists": "next.config.{js,mjs,ts}", "value": "Next.js"},
            {"exists": "nuxt.config.{js,mjs,ts}", "value": "Nuxt"},
            {"exists": "vue.config.js", "value": "Vue CLI"},
            {"exists": "webpack.config.{js,mjs,cjs,ts}", "value": "webpack"},
            {"exists": "rollup.config.{js,mjs,ts}", "value": "Rollup"},
            {"exists": "esbuild.config.{js,mjs}", "value": "esbuild"},
            {"lock": {"file": LOCKS, "name": "react-scripts"}, "value": "Create React App"},
            {"json": {"file": "package.json", "pointer": "/dependencies/react-scripts"}, "value": "Create React App"},
            {"exists": "webpack.mix.js", "value": "Laravel Mix"}]},
        {"id": "buildConfig", "label": L("Build configuration", "Configuração do build"), "from": [
            {"exists": "vite.config.{js,mjs,cjs,ts,mts}"}, {"exists": "angular.json"}, {"exists": "next.config.{js,mjs,ts}"},
            {"exists": "nuxt.config.{js,mjs,ts}"}, {"exists": "vue.config.js"}, {"exists": "webpack.config.{js,mjs,cjs,ts}"},
            {"exists": "rollup.config.{js,mjs,ts}"}]},
        {"id": "viteVersion", "label": "Vite", "from": [{"lock": {"file": LOCKS, "lists": ["/packages", "/dependencies"], "name": "vite"}}]},
    ]

def node_warnings():
    return [
        {"when": [{"file": "package.json"}, {"fact": "lockFile", "empty": True}],
         "message": L("There is no lock file: every install may pick other versions of the dependencies. Commit the one your package manager writes.",
                      "Não há lock file: cada instalação pode escolher outras versões das dependências. Faça commit do que o gerenciador de pacotes escreve.")},
        {"when": [{"file": "package-lock.json"}, {"fact": "installed", "empty": True}],
         "message": L("The dependencies are not installed (no node_modules/.package-lock.json): run npm install.",
                      "As dependências não estão instaladas (não há node_modules/.package-lock.json): rode npm install.")},
        {"when": [{"fact": "lockVersion", "is": "1"}],
         "message": L("The lock file is in npm 6's format (lockfileVersion 1): the installed versions may be missing; npm install with a newer npm rewrites it.",
                      "O lock file está no formato do npm 6 (lockfileVersion 1): as versões instaladas podem faltar; npm install com um npm mais novo o reescreve.")},
        {"when": [{"section": "env", "field": "state", "is": "missing"}],
         "message": L("Variables of the example file missing from .env: {count}.", "Variáveis do arquivo de exemplo que faltam no .env: {count}.")},
    ]

def scripts_section():
    return {"id": "scripts", "name": L("npm scripts", "Scripts npm"), "icon": "terminal", "group": "console",
            "columns": [{"field": "name", "label": L("Script", "Script"), "kind": "zova"},
                        {"field": "value", "label": L("Runs", "Executa"), "kind": "zova"}],
            "source": {"kind": "json", "file": "package.json", "entries": [{"pointer": "/scripts"}]}}

def deps_section():
    return {"id": "dependencies", "name": L("Dependencies", "Dependências"), "icon": "package", "group": "config",
            "columns": [{"field": "name", "label": L("Package", "Pacote"), "kind": "zova"},
                        {"field": "value", "label": L("Asked for", "Pedido"), "kind": "zova"},
                        {"field": "installed", "label": L("Installed", "Instalado"), "kind": "zova"},
                        {"field": "tag", "label": L("Kind", "Tipo")}],
            "source": {"kind": "json", "file": "package.json",
                       "installed": {"file": LOCKS, "lists": ["/packages", "/dependencies"]},
                       "entries": [{"pointer": "/dependencies", "tag": "prod"}, {"pointer": "/devDependencies", "tag": "dev"},
                                   {"pointer": "/peerDependencies", "tag": "peer"}, {"pointer": "/optionalDependencies", "tag": "optional"}]}}

def env_section():
    return {"id": "env", "name": L("Environment (.env)", "Ambiente (.env)"), "icon": "key-round", "group": "config",
            "columns": [{"field": "name", "label": L("Variable", "Variável"), "kind": "zova"},
                        {"field": "value", "label": L("Value", "Valor"), "kind": "zova"},
                        {"field": "state", "label": L("State", "Situação"), "kind": "state"}],
            "source": {"kind": "env", "file": ".env", "example": [".env.example", ".env.sample", ".env.dist"]}}

def tests_section(extra=()):
    return {"id": "tests", "name": L("Tests", "Testes"), "icon": "flask-conical", "group": "tests",
            "columns": [{"field": "path", "label": L("Test file", "Arquivo de teste"), "kind": "zova"},
                        {"field": "tests", "label": L("Tests", "Testes"), "kind": "count"}],
            "source": {"kind": "files",
                       "include": ["**/*.test." + JS, "**/*.spec." + JS, "test/**/*." + JS, "tests/**/*." + JS, "**/__tests__/**/*." + JS] + list(extra),
                       "exclude": SKIP + ["**/*.d.ts", "test/fixtures/**", "tests/fixtures/**", "e2e/tsconfig*"],
                       "name": {"path": "name"},
                       "fields": {"tests": {"regex": "^\\s*(?:it|test)(?:\\.only|\\.skip|\\.each\\([^)]*\\))?\\s*\\(\\s*(?:'([^']*)'|\"([^\"]*)\"|`([^`]*)`)", "all": True, "template": "$1$2$3"}}}}

def script_actions():
    out = []
    for name, label in [("dev", L("Development server", "Servidor de desenvolvimento")), ("start", L("Start", "Iniciar")),
                        ("build", L("Build", "Build")), ("test", L("Tests", "Testes")), ("lint", L("Lint", "Lint")),
                        ("preview", L("Preview the build", "Ver o build")), ("typecheck", L("Type check", "Checar tipos")),
                        ("format", L("Format", "Formatar"))]:
        out.append({"group": "scripts", "args": ["run", name], "label": label, "confirm": True,
                    "when": [{"fact": "script:" + name, "empty": False}]})
    # Each manager's own words; yarn and bun have no listing or install-from-lock that all
    # their versions take.
    npm_or_pnpm = [{"fact": "pm", "matches": "^(npm|pnpm)$"}]
    out += [
        {"group": "deps", "args": ["ls", "--depth=0"], "label": L("Installed packages", "Pacotes instalados"), "when": npm_or_pnpm},
        {"group": "deps", "args": ["outdated"], "label": L("Outdated packages", "Pacotes desatualizados"), "when": npm_or_pnpm},
        {"group": "deps", "args": ["ci"], "label": L("Install from the lock file", "Instalar pelo lock file"), "confirm": True,
         "when": [{"fact": "pm", "is": "npm"}, {"fact": "lockFile", "empty": False}]},
        {"group": "deps", "args": ["install", "--frozen-lockfile"], "label": L("Install from the lock file", "Instalar pelo lock file"),
         "confirm": True, "when": [{"fact": "pm", "is": "pnpm"}, {"fact": "lockFile", "empty": False}]},
        {"group": "deps", "args": ["install"], "label": L("Install", "Instalar"), "confirm": True},
    ]
    return out

def script_facts():
    return [{"id": "script:" + n, "hidden": True, "from": [{"json": {"file": "package.json", "pointer": "/scripts/" + n}}]}
            for n in ["dev", "start", "build", "test", "lint", "preview", "typecheck", "format"]]

RUNTIME = {"kind": "node", "program": "npm", "console": [], "consoleName": "npm", "features": ["console"],
           "placeholder": L("run build  (Enter runs, Ctrl+Enter opens in a terminal)", "run build  (Enter executa, Ctrl+Enter abre no terminal)"),
           "variants": [{"when": [{"fact": "pm", "is": pm}], "program": pm, "consoleName": pm} for pm in ["pnpm", "yarn", "bun"]]}

def write(folder, rules):
    text = json.dumps(rules, ensure_ascii=False, indent=1)
    open(f"{OUT}/{folder}/analyzer.json", "w").write(text + "\n")

# ---- Node

entries = {"id": "entries", "name": L("Entry points", "Pontos de entrada"), "icon": "file-code", "group": "zova",
           "columns": [{"field": "path", "label": L("File", "Arquivo"), "kind": "zova"},
                       {"field": "listens", "label": L("Listens on", "Escuta em"), "kind": "zova"},
                       {"field": "shebang", "label": L("Runs with", "Roda com"), "kind": "zova"}],
           "source": {"kind": "files",
                      "include": ["index.{js,mjs,cjs,ts}", "server.{js,mjs,cjs,ts}", "app.{js,mjs,cjs,ts}", "main.{js,mjs,cjs,ts}", "cli.{js,mjs,cjs,ts}",
                                  "bin/*", "src/index.{js,mjs,cjs,ts}", "src/server.{js,mjs,cjs,ts}", "src/app.{js,mjs,cjs,ts}", "src/main.{js,mjs,cjs,ts}"],
                      "name": {"path": "name"},
                      "fields": {"listens": {"regex": "\\.listen\\(\\s*([^,)\\n]+)"},
                                 "shebang": {"regex": "\\A#!\\s*(\\S+(?:\\s+\\S+)?)"},
                                 "main": {"fact": "main"}}}}

# Server routes as their routers resolve them: each path below the prefixes it is mounted on
# (Express's and Koa's use(), Fastify's register() with a prefix, a Koa router's own prefix).
VERBS = "get|post|put|patch|delete|options|head|all"
STR = "['\"`]([^'\"`$\\n]*)['\"`]"
SERVER_MOUNTS = {
    "regex": ("\\b(\\w+)\\s*\\.\\s*use\\(\\s*(?:mount\\(\\s*)?" + STR + "\\s*,\\s*(\\w+)(?:\\.routes\\(\\))?\\s*\\)"
              "|\\b(\\w+)\\s*\\.\\s*register\\(\\s*(?:require\\(\\s*" + STR + "\\s*\\)|(\\w+))\\s*,\\s*\\{\\s*prefix\\s*:\\s*" + STR +
              "|(?:const|let|var)\\s+(\\w+)\\s*=\\s*new\\s+Router\\(\\s*\\{\\s*prefix\\s*:\\s*" + STR),
    "in": ["**/*.{js,mjs,cjs,ts}"], "name": "$3$6$8", "key": "{on}", "value": "$2$7$9", "parent": "$1$4", "file": "$3$5$6",
    "import": ["(?:const|let|var)\\s+(\\w+)\\s*=\\s*require\\(\\s*['\"]([^'\"]+)['\"]\\s*\\)", "import\\s+(\\w+)\\s+from\\s+['\"]([^'\"]+)['\"]"],
    "ext": [".js", ".mjs", ".cjs", ".ts", "/index.js", "/index.ts"]}
METHOD_NAMES = [["^use$", "USE"]] + [["^" + v + "$", v.upper()] for v in VERBS.split("|")]
ARRAY_CALL = "\\b(\\w+)\\s*\\.\\s*(?:" + VERBS + ")\\s*\\("
# What a call must be made on to be a route: an app or router the file makes, imports from its
# own modules, or is handed as a function's parameter (a Fastify plugin, a routes module).
SERVER_NAMES = ("(?:(?:express|[Ff]astify|Koa|\\w*Router)\\b|require\\(\\s*['\"](?:express|fastify|koa|@koa/router|koa-router)['\"]\\s*\\))"
                "(?:\\s*\\.\\s*Router\\b)?")
KNOWN_ROUTER = ("\\b(?:const|let|var)\\s+{on}\\s*(?::\\s*[\\w.<>]+\\s*)?=\\s*(?:new\\s+)?(?:" + SERVER_NAMES + ")\\s*\\("
                "|\\b(?:const|let|var)\\s+{on}\\s*=\\s*require\\(\\s*['\"]\\.|\\bimport\\s+{on}\\s+from\\s+['\"]\\."
                "|\\bfunction\\b[^(\\n]*\\(\\s*{on}\\b|\\(\\s*{on}\\s*(?::[^,()]*)?(?:,[^()]*)?\\)\\s*(?::[^=\\n]*)?=>|\\b{on}\\s*=>")
server_routes = {"id": "routes", "name": L("Routes", "Rotas"), "icon": "route", "group": "http",
                 "columns": [{"field": "method", "label": L("Method", "Método"), "kind": "zova"},
                             {"field": "name", "label": L("Path", "Caminho"), "kind": "zova"},
                             {"field": "router", "label": "Router", "kind": "zova"},
                             {"field": "handler", "label": L("Handler", "Handler"), "kind": "zova"},
                             {"field": "path", "label": L("File", "Arquivo")}],
                 "when": [{"fact": "framework", "empty": False}],
                 "source": {"kind": "matches", "include": ["**/*.{js,mjs,cjs,ts}"], "exclude": SKIP + ["**/*.test.*", "**/*.spec.*", "**/*.d.ts"],
                            # a call on a path; a route() chain; a path of an array given to a call; a route object
                            "regex": ("\\b(\\w+)\\s*\\.\\s*(" + VERBS + "|use)\\s*\\(\\s*" + STR + "\\s*,\\s*([^\\n]*)"
                                      "|\\b(\\w+)\\s*\\.\\s*route\\(\\s*" + STR + "\\s*\\)"
                                      "|" + STR + "\\s*[,\\]]" +
                                      "|\\b(\\w+)\\s*\\.\\s*route\\(\\s*\\{\\s*method\\s*:\\s*['\"](\\w+)['\"]\\s*,\\s*url\\s*:\\s*" + STR),
                            "name": "$3$6$7$10",
                            "fields": {"on": {"template": "$1$5$8", "or": {"scope": {"open": ARRAY_CALL, "body": "[", "before": "\\A\\s*", "read": "^(\\w+)", "last": True}}},
                                       "verb": {"template": "$2$9", "transform": "lower",
                                                "or": {"scope": {"open": ARRAY_CALL, "body": "[", "before": "\\A\\s*", "read": "^\\w+\\s*\\.\\s*(\\w+)", "last": True}}},
                                       # a route() chain's own calls, not those in its handlers
                                       "verbs": {"regex": "\\)\\s*\\.\\s*(" + VERBS + ")\\s*\\(", "all": True, "outer": True},
                                       "known": {"regex": KNOWN_ROUTER, "quote": "on", "whole": True, "template": "yes"},
                                       "at": {"scope": {"join": "/", "unresolved": "?", "mount": SERVER_MOUNTS}},
                                       # a path outside any call (an array of something else), or on no router, is no route
                                       "name": {"compose": "{known}|/{at}/{name}", "replace": [["^\\|.*$", ""], ["^[^|]*\\|", ""], ["/+", "/"], ["(.)/$", "$1"]]},
                                       "method": {"compose": "{verb}", "replace": METHOD_NAMES},
                                       "router": {"compose": "{on}"},
                                       "handler": {"template": "$4", "replace": [["^(?:async\\s+)?function\\s*(\\w*)\\s*\\(.*$", "function $1"], ["^(?:async\\s*)?(?:\\([^)]*\\)|\\w+)\\s*=>.*$", "=>"], ["\\)\\s*;?\\s*$", ""], ["\\s+$", ""]]}},
                            "each": {"keys": "verbs", "rows": [{"key": v, "verb": v} for v in VERBS.split("|")],
                                     "fields": {"method": {"compose": "{verb}", "replace": METHOD_NAMES}, "router": {"from": "router"}}}}}

node = {
    "id": "node",
    "name": L("Node.js"),
    "generic": True,
    "detect": {"files": ["package.json"]},
    "facts": node_facts() + [
        {"id": "express", "label": "Express", "from": lock("express")},
        {"id": "framework", "label": L("Server framework", "Framework do servidor"), "from": [
            {"json": {"file": "package.json", "pointer": "/dependencies/@nestjs~1core"}, "value": "NestJS"},
            {"json": {"file": "package.json", "pointer": "/dependencies/fastify"}, "value": "Fastify"},
            {"json": {"file": "package.json", "pointer": "/dependencies/koa"}, "value": "Koa"},
            {"json": {"file": "package.json", "pointer": "/dependencies/@hapi~1hapi"}, "value": "hapi"},
            {"json": {"file": "package.json", "pointer": "/dependencies/express"}, "value": "Express"}]},
    ] + build_tool_facts() + script_facts(),
    "warnings": node_warnings(),
    "sections": [entries, server_routes, scripts_section(), deps_section(), env_section(), tests_section()],
    "workspace": WORKSPACE,
    "runtime": RUNTIME,
    "actions": script_actions(),
}
write("node-xray", node)

# ---- shared front-end pieces

# Front-end routes as the router matches them: a route object's or a <Route>'s path below its
# parents', index routes at their parent's path, and only paths that stand in a router's list.
SHOWS = "(?:component|element|Component|loadComponent|loadChildren|redirectTo|redirect|lazy)\\s*:\\s*([^,\\n}]+)"
ROUTE_RE = ("(?:\\bpath\\s*:\\s*['\"`]([^'\"`]*)['\"`]\\s*,?\\s*(?:(?://[^\\n]*|/\\*[^*]*\\*/)\\s*)*"
            "(?:name\\s*:\\s*['\"]([^'\"]*)['\"]\\s*,?\\s*)?(?:(?://[^\\n]*|/\\*[^*]*\\*/)\\s*)*"
            "(?:" + SHOWS + ")?)"
            "|(?:<Route\\b[^>]*?\\bpath=[\"']([^\"']*)[\"'](?:[^>]*?element=\\{\\s*<\\s*([\\w.]+))?)"
            "|(?:\\{\\s*(index)\\s*:\\s*true\\s*,\\s*(?:" + SHOWS + ")?)"
            "|(?:<Route\\s+(index)\\b(?:[^>]*?element=\\{\\s*<\\s*([\\w.]+))?)")
ROUTER_LIST = ("\\b(?:createBrowserRouter|createHashRouter|createMemoryRouter|useRoutes|forRoot|forChild|provideRouter)\\s*\\("
               "|\\broutes\\s*:|\\b\\w*[rR]outes\\s*(?::\\s*Routes\\s*)?=")

def routes_section(include, group="http", when=()):
    return {"id": "routes", "name": L("Routes", "Rotas"), "icon": "route", "group": group, **({"when": list(when)} if when else {}),
            "columns": [{"field": "name", "label": L("Path", "Caminho"), "kind": "zova"},
                        {"field": "routeName", "label": L("Name", "Nome"), "kind": "zova"},
                        {"field": "component", "label": L("Shows", "Mostra"), "kind": "zova"},
                        {"field": "index", "label": L("Index route", "Rota índice")},
                        {"field": "path", "label": L("File", "Arquivo")}],
            "source": {"kind": "matches", "include": include, "exclude": SKIP + ["**/*.spec.*", "**/*.test.*"],
                       "regex": ROUTE_RE, "name": "$1$4",
                       "fields": {"routeName": {"template": "$2"},
                                  "index": {"template": "$6$8", "replace": [["^index$", "yes"]]},
                                  # where a route may stand: a router's list (or a <Route>, which is one)
                                  "router": {"template": "$4$8", "replace": [["^.+$", "jsx"]],
                                             "or": {"scope": {"open": ROUTER_LIST, "body": "[", "template": "list", "last": True}}},
                                  "parents": {"scope": {"open": "\\{\\s*path\\s*:\\s*['\"`]([^'\"`]*)['\"`]", "body": "[", "before": "children\\s*:\\s*", "join": "|"}},
                                  # a lazily loaded module's routes below the route that loads it
                                  "lazy": {"scope": {"join": "|", "mount": {
                                      "regex": "\\{\\s*path\\s*:\\s*['\"`]([^'\"`]*)['\"`]\\s*,\\s*loadChildren\\s*:\\s*\\(\\)\\s*=>\\s*import\\(\\s*['\"]([^'\"]+)['\"]",
                                      "in": ["src/**/*.ts", "projects/**/*.ts"], "value": "$1", "file": "$2", "ext": [".ts", "/index.ts"]}}},
                                  "parentElements": {"scope": {"open": "<Route\\b", "body": "<", "read": "^<Route\\b[^>]*?\\bpath=[\"']([^\"']*)[\"']", "join": "|"}},
                                  # the parents' paths joined, an absolute path standing alone, a source's escapes undone
                                  # (a router's list starts at the root; a <Routes> in a component below wherever it
                                  # renders, its index route there, at "/")
                                  "name": {"compose": "{router}#|{lazy}|{parents}{parentElements}|{name}", "replace": [
                                      ["^list#", "/"], ["^jsx#\\|*$", "/"], ["^jsx#\\|*", ""], ["^#.*$", ""], ["^.*\\|/", "/"], ["\\|+", "/"], ["/+", "/"], ["(.)/$", "$1"], ["\\\\(.)", "$1"]]},
                                  "component": {"template": "$3$5$7$9", "replace": [
                                      ["\\s+$", ""],
                                      ["^\\(\\)\\s*=>\\s*import\\(\\s*['\"]([^'\"]+)['\"]\\s*\\).*$", "$1 (lazy)"],
                                      ["^['\"]([^'\"]*)['\"]$", "→ $1"], ["^<\\s*([\\w.]+).*$", "$1"]]}}}}

# A framework's routes that its folder layout makes: one a page file, at the URL path the
# framework serves it (the file's path through `path`'s replacements). Its router is the only one.
def page_routes_section(include, exclude, path, when, columns=(), fields=None, keep=None):
    return {"id": "routes", "name": L("Routes", "Rotas"), "icon": "route", "group": "http", "when": when,
            "columns": [{"field": "name", "label": L("Path", "Caminho"), "kind": "zova"}, *columns,
                        {"field": "component", "label": L("Shows", "Mostra"), "kind": "zova"},
                        {"field": "path", "label": L("File", "Arquivo")}],
            "source": {"kind": "files", "include": include, "exclude": SKIP + ["**/node_modules/**", "**/*.spec.*", "**/*.test.*", "**/*.d.ts"] + exclude,
                       "name": {"path": "full", "replace": path + [["^$", "/"]]},
                       "fields": {"component": {"regex": "export\\s+default\\s+(?:async\\s+)?(?:function|class)\\s+(\\w+)"}, **(fields or {})},
                       **({"keep": keep} if keep else {})}}

# A page's own folders: a group "(name)" and a parallel route's slot "@name" are no part of the URL
# (Next.js's "(.)", "(..)" and "(...)" are no groups: they mark an intercepting route).
FOLDERS_OUTSIDE_URL = [["/\\([^/).][^/)]*\\)", ""], ["/@[^/]*", ""]]

def front_facts(extra):
    return node_facts() + build_tool_facts() + extra + script_facts()

# ---- Vue

VUE_SRC = ["src/**/*.vue", "components/**/*.vue", "pages/**/*.vue", "layouts/**/*.vue", "app/**/*.vue", "resources/js/**/*.vue"]
vue = {
    "id": "vue",
    "name": L("Vue"),
    "detect": {"files": ["package.json"], "any": [dep("vue"), dep("nuxt")]},
    "version": [{"lock": {"file": LOCKS, "lists": ["/packages", "/dependencies"], "name": "vue"}},
                {"json": {"file": "package.json", "pointer": "/dependencies/vue"}},
                {"json": {"file": "package.json", "pointer": "/devDependencies/vue"}}],
    "facts": front_facts([
        {"id": "router", "label": "Vue Router", "from": lock("vue-router")},
        {"id": "pinia", "label": "Pinia", "from": lock("pinia")},
        {"id": "vuex", "label": "Vuex", "from": lock("vuex")},
        {"id": "nuxt", "label": "Nuxt", "from": lock("nuxt")},
        {"id": "entry", "label": L("Mounted from", "Montado a partir de"), "from": [
            {"exists": "src/main.{js,ts}"}, {"exists": "resources/js/app.{js,ts}"}]},
    ]),
    "warnings": [
        {"level": "error", "when": [{"fact": "version", "below": "3"}],
         "message": L("Vue 2 reached its end of life on 31 December 2023: it gets no more security fixes. Plan the move to Vue 3.",
                      "O Vue 2 chegou ao fim da vida em 31 de dezembro de 2023: não recebe mais correções de segurança. Planeje a mudança para o Vue 3.")},
        {"when": [{"fact": "vuex", "empty": False}, {"fact": "version", "atLeast": "3"}],
         "message": L("Vuex is in maintenance: Pinia is the store Vue recommends now.", "O Vuex está em manutenção: o Pinia é o store que o Vue recomenda agora.")},
    ] + node_warnings(),
    "sections": [
        {"id": "components", "name": L("Components", "Componentes"), "icon": "component", "group": "front",
         "columns": [{"field": "name", "label": L("Component", "Componente"), "kind": "zova"},
                     {"field": "api", "label": "API"}, {"field": "lang", "label": L("Language", "Linguagem")},
                     {"field": "uses", "label": L("Uses", "Usa"), "kind": "count"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "files", "include": VUE_SRC, "exclude": SKIP + ["**/node_modules/**"],
                    "line": "<script\\b",
                    "fields": {"api": {"regex": "<script\\b[^>]*\\b(setup)\\b", "template": "script setup",
                                       "or": {"regex": "\\b(defineComponent|export\\s+default\\s*\\{)", "template": "options", "or": {"regex": "\\A(?s:.*?)(<template)", "template": "template"}}},
                               "lang": {"regex": "<script\\b[^>]*\\blang=[\"'](\\w+)[\"']", "or": {"regex": "(<script)\\b", "template": "js"}},
                               "uses": {"regex": "import\\s+(\\w+)\\s+from\\s+['\"][^'\"]+\\.vue['\"]", "all": True, "unique": True},
                               "emits": {"regex": "defineEmits\\s*(?:<[^>]*>)?\\(\\s*\\[([^\\]]*)\\]", "split": "quoted"}}}},
        {"id": "views", "name": L("Views and pages", "Views e páginas"), "icon": "eye", "group": "front",
         "columns": [{"field": "name", "label": L("View", "View"), "kind": "zova"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "files", "include": ["src/views/**/*.vue", "src/pages/**/*.vue", "pages/**/*.vue", "resources/js/Pages/**/*.vue", "resources/js/pages/**/*.vue"], "read": False}},
        routes_section(["src/router/**/*.{js,ts}", "src/router.{js,ts}", "router/**/*.{js,ts}", "resources/js/router/**/*.{js,ts}", "resources/js/router.{js,ts}"],
                       when=[{"fact": "nuxt", "empty": True}]),
        # Nuxt's pages as it hands them to vue-router: [id] a param (written ":id()", so that a
        # segment can go on after it), [[id]] an optional one, [...slug] all the rest
        page_routes_section(["pages/**/*.vue", "app/pages/**/*.vue"], [], [
            ["^(?:app/)?pages((?:/[^/]*)*?)(?:/index)?\\.vue$", "$1"], *FOLDERS_OUTSIDE_URL,
            ["\\[\\[([^\\]/]+)\\]\\]", ":$1?"], ["\\[\\.\\.\\.([^\\]/]+)\\]", ":$1(.*)*"], ["\\[([^\\]/]+)\\]", ":$1()"]],
            [{"fact": "nuxt", "empty": False}]),
        {"id": "stores", "name": L("Stores", "Stores"), "icon": "boxes", "group": "data",
         "columns": [{"field": "name", "label": L("Store", "Store"), "kind": "zova"}, {"field": "library", "label": L("Library", "Biblioteca")},
                     {"field": "style", "label": L("Style", "Estilo")}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "matches", "include": ["src/**/*.{js,ts}", "stores/**/*.{js,ts}", "store/**/*.{js,ts}", "resources/js/**/*.{js,ts}"],
                    "exclude": SKIP + ["**/*.spec.*", "**/*.test.*", "**/*.d.ts"],
                    "regex": "\\b(?:(defineStore)\\(\\s*['\"]([^'\"]+)['\"]\\s*,\\s*(\\(|\\{)|(createStore)\\(\\s*\\{|(new\\s+Vuex\\.Store)\\()",
                    "name": "$2",
                    "fields": {"library": {"template": "$1$4$5", "replace": [["^defineStore$", "Pinia"], ["^(?:createStore|new\\s+Vuex\\.Store)$", "Vuex"]]},
                               "style": {"template": "$3", "replace": [["^\\($", "setup"], ["^\\{$", "options"]]}}}},
        scripts_section(), deps_section(), env_section(), tests_section(),
    ],
    "workspace": WORKSPACE,
    "runtime": RUNTIME,
    "actions": script_actions(),
}
write("vue-xray", vue)

# ---- React

REACT_SRC = ["src/**/*.{jsx,tsx}", "app/**/*.{jsx,tsx}", "components/**/*.{jsx,tsx}", "pages/**/*.{jsx,tsx}"]
react = {
    "id": "react",
    "name": L("React"),
    "detect": {"files": ["package.json"], "any": [dep("react")]},
    "version": [{"lock": {"file": LOCKS, "lists": ["/packages", "/dependencies"], "name": "react"}},
                {"json": {"file": "package.json", "pointer": "/dependencies/react"}}],
    "facts": front_facts([
        {"id": "reactDom", "label": "React DOM", "from": lock("react-dom")},
        {"id": "next", "label": "Next.js", "from": lock("next")},
        {"id": "mdx", "hidden": True, "from": lock("@next/mdx")},
        {"id": "router", "label": L("Router", "Roteador"), "from": [
            {"lock": {"file": LOCKS, "name": "react-router-dom"}, "value": "React Router (react-router-dom)"},
            {"lock": {"file": LOCKS, "name": "react-router"}, "value": "React Router"},
            {"lock": {"file": LOCKS, "name": "@tanstack/react-router"}, "value": "TanStack Router"},
            {"lock": {"file": LOCKS, "name": "next"}, "value": "Next.js"},
            {"json": {"file": "package.json", "pointer": "/dependencies/react-router-dom"}, "value": "React Router (react-router-dom)"},
            {"json": {"file": "package.json", "pointer": "/dependencies/react-router"}, "value": "React Router"}]},
        {"id": "routerVersion", "label": L("Router version", "Versão do roteador"), "from": lock("react-router-dom")[:1] + lock("react-router")[:1]},
        {"id": "state", "label": L("State library", "Biblioteca de estado"), "from": [
            {"lock": {"file": LOCKS, "name": "@reduxjs/toolkit"}, "value": "Redux Toolkit"},
            {"lock": {"file": LOCKS, "name": "redux"}, "value": "Redux"},
            {"lock": {"file": LOCKS, "name": "zustand"}, "value": "Zustand"},
            {"lock": {"file": LOCKS, "name": "jotai"}, "value": "Jotai"},
            {"lock": {"file": LOCKS, "name": "mobx"}, "value": "MobX"}]},
        {"id": "entry", "label": L("Rendered from", "Renderizado a partir de"), "from": [
            {"exists": "src/main.{jsx,tsx,js,ts}"}, {"exists": "src/index.{jsx,tsx,js,ts}"}]},
        {"id": "strict", "label": "StrictMode", "from": [{"regex": {"file": "src/{main,index}.{jsx,tsx,js,ts}", "regex": "<(?:React\\.)?StrictMode>"}, "value": YES}]},
    ]),
    "warnings": [
        {"when": [{"fact": "version", "below": "18"}],
         "message": L("React before 18 renders without concurrent features and gets no new fixes.", "O React antes do 18 renderiza sem os recursos concorrentes e não recebe novas correções.")},
        {"when": [{"fact": "buildTool", "is": "Create React App"}],
         "message": L("Create React App is deprecated: its build no longer gets updates. Vite is the usual way out.", "O Create React App foi descontinuado: o build dele não recebe mais atualizações. O Vite é a saída de costume.")},
    ] + node_warnings(),
    "sections": [
        {"id": "components", "name": L("Components", "Componentes"), "icon": "component", "group": "front",
         "columns": [{"field": "name", "label": L("Component", "Componente"), "kind": "zova"},
                     {"field": "hooks", "label": L("Hooks used", "Hooks usados"), "kind": "count"},
                     {"field": "exported", "label": L("Export", "Export")}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "matches", "include": REACT_SRC + ["src/**/*.js"], "exclude": SKIP + ["**/*.test.*", "**/*.spec.*", "**/*.stories.*"],
                    "regex": "^(export\\s+(?:default\\s+)?)?(?:(?:async\\s+)?function\\s+([A-Z]\\w*)\\s*\\(|(?:const|let)\\s+([A-Z]\\w*)\\s*(?::\\s*[\\w.<>]+\\s*)?=\\s*(?:React\\.)?(?:memo\\(|forwardRef\\()?\\s*(?:async\\s*)?(?:\\([^)]*\\)|\\w+)\\s*=>|class\\s+([A-Z]\\w*)\\s+extends\\s+(?:React\\.)?(?:Pure)?Component\\b)",
                    "name": "$2$3$4",
                    "fields": {"exported": {"template": "$1", "replace": [["^export\\s+default\\s*$", "default"], ["^export\\s*$", "named"]]},
                               "hooks": {"regex": "\\b(use[A-Z]\\w*)\\s*\\(", "whole": True, "all": True, "unique": True}}}},
        {"id": "hooks", "name": L("Custom hooks", "Hooks próprios"), "icon": "sparkles", "group": "front",
         "columns": [{"field": "name", "label": "Hook", "kind": "zova"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "matches", "include": ["src/**/*.{js,jsx,ts,tsx}", "hooks/**/*.{js,ts}"], "exclude": SKIP + ["**/*.test.*", "**/*.spec.*"],
                    "regex": "^(?:export\\s+(?:default\\s+)?)?(?:function\\s+(use[A-Z]\\w*)\\s*\\(|(?:const|let)\\s+(use[A-Z]\\w*)\\s*=)", "name": "$1$2"}},
        routes_section(["src/**/*.{jsx,tsx,js,ts}", "app/routes.{ts,tsx,js}"], when=[{"fact": "next", "empty": True}]),
        # Next.js's two routers, as its route manifests name their paths: the app router's page and
        # route files below their folders (a private "_folder" routes nothing), the pages router's
        # files at their own path (an index at its folder's), but for the app's and document's shells.
        # An intercepting route's folder stands at the path it intercepts: "(.)" on its own level,
        # "(..)" a segment up, "(..)(..)" two, "(...)" from the root. Markdown (.md, .mdx) makes
        # pages only with @next/mdx, whose set-up adds both to pageExtensions.
        page_routes_section(
            [r + "/**/" + f for r in ["app", "src/app"] for f in ["page.{js,jsx,ts,tsx,md,mdx}", "route.{js,ts}"]]
            + [r + "/**/*.{js,jsx,ts,tsx,md,mdx}" for r in ["pages", "src/pages"]],
            [r + "/**/_*/**" for r in ["app", "src/app"]] + [r + "/_" + f + ".*" for r in ["pages", "src/pages"] for f in ["app", "document", "error"]],
            [["^(?:src/)?app((?:/[^/]*)*?)/(?:page|route)\\.\\w+$", "$1"],
             ["^(?:src/)?pages((?:/[^/]*)*?)(?:/index)?\\.\\w+$", "$1"], *FOLDERS_OUTSIDE_URL,
             ["^.*/\\(\\.\\.\\.\\)", "/"], ["/[^/]+/[^/]+/\\(\\.\\.\\)\\(\\.\\.\\)", "/"], ["/[^/]+/\\(\\.\\.\\)", "/"], ["/\\(\\.\\)", "/"]],
            [{"fact": "next", "empty": False}],
            [{"field": "kind", "label": L("Kind", "Tipo")}, {"field": "methods", "label": L("Methods", "Métodos"), "kind": "zova"}],
            {"kind": {"path": "full", "replace": [["^(?:src/)?pages/api/.*$", "API route"], ["^(?:src/)?app/(?:.*/)?route\\.\\w+$", "route handler"],
                                                  ["^(?:src/)?app/(?:.*/)?\\(\\.+\\).*$", "intercepting page"], ["^.*/.*$", "page"]]},
             "methods": {"regex": "^export\\s+(?:async\\s+)?(?:function|const)\\s+(GET|HEAD|POST|PUT|DELETE|PATCH|OPTIONS)\\b", "all": True},
             "page": {"path": "full", "replace": [["^.*\\.mdx?$", ""]], "or": {"fact": "mdx"}}},
            "page"),
        scripts_section(), deps_section(), env_section(), tests_section(),
    ],
    "workspace": WORKSPACE,
    "runtime": RUNTIME,
    "actions": script_actions(),
}
write("react-xray", react)

# ---- Angular

ANG_TS = ["src/**/*.ts", "projects/**/*.ts"]
ANG_EX = SKIP + ["**/*.spec.ts", "**/*.d.ts"]
def ng_decorated(sid, name, icon, group, decorator, cols, fields):
    return {"id": sid, "name": name, "icon": icon, "group": group,
            "columns": [{"field": "name", "label": L("Class", "Classe"), "kind": "zova"}] + cols + [{"field": "path", "label": L("File", "Arquivo")}],
            "source": {"kind": "matches", "include": ANG_TS, "exclude": ANG_EX,
                       "regex": "@" + decorator + "\\(\\s*(\\{(?:[^{}]|\\{(?:[^{}]|\\{[^{}]*\\})*\\})*\\})?\\s*\\)\\s*(?:export\\s+)?(?:default\\s+)?(?:abstract\\s+)?class\\s+(\\w+)",
                       "flags": "s", "name": "$2", "fields": fields}}

angular = {
    "id": "angular",
    "name": L("Angular"),
    "detect": {"files": ["angular.json", "package.json"], "any": [dep("@angular/core")]},
    "version": [{"lock": {"file": LOCKS, "lists": ["/packages", "/dependencies"], "name": "@angular/core"}},
                {"json": {"file": "package.json", "pointer": "/dependencies/@angular~1core"}}],
    "facts": front_facts([
        {"id": "cli", "label": "Angular CLI", "from": lock("@angular/cli")},
        {"id": "rxjs", "label": "RxJS", "from": lock("rxjs")},
        {"id": "zone", "label": L("Change detection", "Detecção de mudanças"), "from": [
            {"lock": {"file": LOCKS, "name": "zone.js"}, "value": "zone.js"},
            {"json": {"file": "package.json", "pointer": "/dependencies/zone.js"}, "value": "zone.js"},
            {"regex": {"file": "src/app/app.config.ts", "regex": "provideZonelessChangeDetection"}, "value": "zoneless"},
            {"exists": "package.json", "value": "zoneless"}]},
        {"id": "ssr", "label": "SSR", "from": lock("@angular/ssr")[:1]},
        {"id": "projects", "label": L("Workspace projects", "Projetos do workspace"), "from": [{"json": {"file": "angular.json", "pointer": "/projects", "join": ", "}}]},
        {"id": "newProjectRoot", "label": L("New projects in", "Novos projetos em"), "from": [{"json": {"file": "angular.json", "pointer": "/newProjectRoot"}}]},
        {"id": "bootstrap", "label": L("Bootstrapped by", "Iniciado por"), "from": [
            {"regex": {"file": "src/main.ts", "regex": "(bootstrapApplication)\\("}, "value": L("bootstrapApplication (standalone)", "bootstrapApplication (standalone)")},
            {"regex": {"file": "src/main.ts", "regex": "(bootstrapModule)\\("}, "value": L("bootstrapModule (NgModule)", "bootstrapModule (NgModule)")}]},
    ]),
    "warnings": [
        {"level": "error", "when": [{"fact": "version", "below": "18"}],
         "message": L("This Angular major is out of long-term support: it gets no more security fixes.", "Esta versão principal do Angular saiu do suporte de longo prazo: não recebe mais correções de segurança.")},
    ] + node_warnings(),
    "sections": [
        {"id": "projects", "name": L("Workspace projects", "Projetos do workspace"), "icon": "boxes", "group": "zova",
         "columns": [{"field": "name", "label": L("Project", "Projeto"), "kind": "zova"}, {"field": "type", "label": L("Type", "Tipo")},
                     {"field": "root", "label": L("Root", "Raiz"), "kind": "zova"}, {"field": "prefix", "label": L("Prefix", "Prefixo"), "kind": "zova"},
                     {"field": "builder", "label": "Builder", "kind": "zova"}],
         "source": {"kind": "json", "file": "angular.json", "entries": [{"pointer": "/projects", "fields": {
             "type": {"pointer": "/projectType"}, "root": {"pointer": "/root"}, "sourceRoot": {"pointer": "/sourceRoot"},
             "prefix": {"pointer": "/prefix"}, "builder": {"pointer": "/architect/build/builder"},
             "targets": {"pointer": "/architect", "keys": True}}}]}},
        ng_decorated("components", L("Components", "Componentes"), "component", "front", "Component",
                     [{"field": "selector", "label": L("Selector", "Seletor"), "kind": "zova"}, {"field": "standalone", "label": "Standalone"},
                      {"field": "template", "label": "Template", "kind": "zova"}],
                     {"selector": {"template": "$1", "replace": [["(?s)^.*?\\bselector\\s*:\\s*['\"]([^'\"]+)['\"].*$", "$1"], ["(?s)^.*[{}:].*$", ""]]},
                      "standalone": {"template": "$1", "replace": [["(?s)^.*?\\bstandalone\\s*:\\s*(true|false).*$", "$1"], ["(?s)^.*[{}:].*$", "default"], ["^true$", "yes"], ["^false$", "no"]]},
                      "template": {"template": "$1", "replace": [["(?s)^.*?\\btemplateUrl\\s*:\\s*['\"]([^'\"]+)['\"].*$", "$1"], ["(?s)^.*?\\btemplate\\s*:.*$", "inline"], ["(?s)^.*[{}:].*$", ""]]},
                      "imports": {"template": "$1", "replace": [["(?s)^.*?\\bimports\\s*:\\s*\\[([^\\]]*)\\].*$", "$1"], ["(?s)^.*[{}:].*$", ""]], "split": ",", "transform": "trim", "drop": [""]}}),
        ng_decorated("services", L("Services", "Serviços"), "plug", "front", "Injectable",
                     [{"field": "providedIn", "label": L("Provided in", "Fornecido em"), "kind": "zova"}],
                     {"providedIn": {"template": "$1", "replace": [["(?s)^.*?\\bprovidedIn\\s*:\\s*['\"]?(\\w+)['\"]?.*$", "$1"], ["(?s)^.*[{}:].*$", ""]]}}),
        ng_decorated("modules", L("NgModules", "NgModules"), "package", "front", "NgModule", [], {}),
        ng_decorated("directives", L("Directives", "Diretivas"), "puzzle", "front", "Directive",
                     [{"field": "selector", "label": L("Selector", "Seletor"), "kind": "zova"}],
                     {"selector": {"template": "$1", "replace": [["(?s)^.*?\\bselector\\s*:\\s*['\"]([^'\"]+)['\"].*$", "$1"], ["(?s)^.*[{}:].*$", ""]]}}),
        ng_decorated("pipes", L("Pipes", "Pipes"), "braces", "front", "Pipe",
                     [{"field": "pipe", "label": L("Name", "Nome"), "kind": "zova"}],
                     {"pipe": {"template": "$1", "replace": [["(?s)^.*?\\bname\\s*:\\s*['\"]([^'\"]+)['\"].*$", "$1"], ["(?s)^.*[{}:].*$", ""]]}}),
        routes_section(["src/**/*.routes.ts", "src/**/*routing*.ts", "src/**/*{-,.}module.ts", "projects/**/*.routes.ts", "projects/**/*routing*.ts"]),
        {"id": "environments", "name": L("Environments", "Ambientes"), "icon": "settings", "group": "config",
         "columns": [{"field": "name", "label": L("File", "Arquivo"), "kind": "zova"}, {"field": "production", "label": L("Production", "Produção")},
                     {"field": "keys", "label": L("Keys", "Chaves"), "kind": "count"}],
         "source": {"kind": "files", "include": ["src/environments/*.ts", "projects/*/src/environments/*.ts"], "name": {"path": "name"},
                    "fields": {"production": {"regex": "\\bproduction\\s*:\\s*(true|false)", "replace": [["^true$", "yes"], ["^false$", "no"]]},
                               "keys": {"regex": "^\\s*(\\w+)\\s*:", "all": True, "unique": True}}}},
        scripts_section(), deps_section(), env_section(), tests_section(),
    ],
    "workspace": WORKSPACE,
    "runtime": {**RUNTIME, "placeholder": L("run build  (Enter runs, Ctrl+Enter opens in a terminal)", "run build  (Enter executa, Ctrl+Enter abre no terminal)")},
    "actions": script_actions(),
}
write("angular-xray", angular)

# ---- CodeIgniter
# Route files: the application's, and each module's that Autoload's psr4 names (the router
# discovers Config/Routes.php under every namespace).
CI_ROUTE_FILES = ["app/Config/Routes.php", "app/Config/Routes/**/*.php", "application/config/routes.php", "**/Config/Routes.php"]
CI_PSR4 = {"regex": "^\\s*'([\\w\\\\]+)'\\s*=>\\s*(?:ROOTPATH\\s*\\.\\s*'|(?:APPPATH|FCPATH)\\s*\\.\\s*'\\.\\./)([^']*)'",
           "in": ["app/Config/Autoload.php"], "file": "/$2/Config/Routes.php"}
CI_GROUP = "\\$routes->group\\("
# A class's own declaration, not one a comment above it shows.
CI_PARENT = {"regex": "^\\s*(?:abstract\\s+|final\\s+)*class\\s+\\w+\\s+extends\\s+\\\\?([\\w\\\\]+)", "transform": "basename"}


def ci_group_option(key):
    """A route's option, else the innermost group's that has options at all (they replace the outer ones)."""
    return {"regex": "'" + key + "'\\s*=>\\s*'([^']*)'",
            "or": {"scope": {"open": CI_GROUP, "read": "^\\$routes->group\\(\\s*'[^']*'\\s*,\\s*\\[(?:[^\\]]*?'" + key + "'\\s*=>\\s*'([^']*)')?", "last": True}}}


def ci_by_kind(resource, presenter, reads="{fn}|{id}"):
    """What a resource and a presenter register differently, from "kind|placeholder"."""
    return {"compose": reads, "replace": [["^resource\\|(.*)$", resource], ["^presenter\\|(.*)$", presenter], ["^\\w*\\|.*$", ""]]}


ACTION_LIST = "(\\[[^\\]]*\\]|'[^']*')"
CI_ROUTE_FIELDS = {
    "fn": {"template": "$1", "transform": "lower"},
    "from": {"template": "$3$5"},
    "loaded": {"path": "path", "replace": [["^(?:app|application)/.*$", "app"], ["^.*/.*$", ""]], "or": {"scope": {"mount": CI_PSR4}}},
    "prefix": {"scope": {"open": CI_GROUP, "read": "^\\$routes->group\\(\\s*'([^']*)'", "join": "/", "unresolved": "?"}},
    "uri": {"compose": "{prefix}/{from}", "replace": [["^/+", ""], ["/+$", ""], ["^$", "/"]]},
    "verbs": {"regex": "^\\s*\\$routes->match\\(\\s*\\[([^\\]]*)\\]", "split": "quoted", "transform": "lower",
              "or": {"template": "$1$6", "transform": "lower", "replace": [["^(?:add|redirect|)$", "any"], ["^view$", "get"], ["^(?:match|resource|presenter)$", ""]]}},
    # A resource's actions as the table's keys ("a-index", ...), its `only` or all of them.
    "only": {"regex": "'only'\\s*=>\\s*" + ACTION_LIST, "replace": [["[\\[\\]'\"\\s]", ""], ["(\\w+)", "a-$1"]],
             "or": {"template": "$1", "transform": "lower",
                    "replace": [["^(?:resource|presenter)$", "a-index,a-show,a-new,a-create,a-edit,a-update,a-remove,a-delete"], ["^(?:[a-z]*)$", ""]]}},
    "actions": {"from": "only", "split": ","},
    "exceptRaw": {"regex": "'except'\\s*=>\\s*" + ACTION_LIST, "replace": [["[\\[\\]'\"\\s]", ""], ["(\\w+)", "a-$1"]]},
    "skip": {"from": "exceptRaw", "split": ","},
    "keys": {"compose": "{verbs}, {actions}", "split": ", "},
    "ns": ci_group_option("namespace"),
    "filter": ci_group_option("filter"),
    "to": {"template": "$4$7", "replace": [["^'(.*)'$", "$1"], ["^\\\\?(?:[\\w\\\\]+\\\\)?(\\w+)::class$", "$1"], ["^(?:(?:static\\s+)?function|fn)$", "Closure"]]},
    "ctl": {"regex": "'controller'\\s*=>\\s*'([^']*)'", "transform": "upperFirst",
            "or": {"template": "$3", "transform": "upperFirst", "replace": [["/", "\\"]]}},
    "id": {"regex": "'placeholder'\\s*=>\\s*'\\(?([^')]*)\\)?'", "template": "($1)", "or": {"compose": "(:any)"}},
    "ws": {"regex": "'websafe'\\s*=>", "template": "yes"},
    "showAt": ci_by_kind("$1", "show/$1"), "editAt": ci_by_kind("$1/edit", "edit/$1"), "createAt": ci_by_kind("", "/create"),
    "updateAt": ci_by_kind("$1", "update/$1"), "removeAt": ci_by_kind("$1", "remove/$1"), "deleteAt": ci_by_kind("$1", "delete/$1"),
    "updVerb": ci_by_kind("put", "post"), "patchVerb": ci_by_kind("patch", "post"), "delVerb": ci_by_kind("delete", "post"),
    # Websafe posts of a resource; a presenter's (or a resource's without websafe) repeat a row above and fall out.
    "wsDelVerb": ci_by_kind("$1", "post", "{fn}|{ws}"), "wsUpdVerb": ci_by_kind("$1", "post", "{fn}|{ws}"),
    "wsDelAt": ci_by_kind("$1", "", "{fn}|{ws}"),
}
CI_ROUTE_FIELDS["wsDelVerb"]["replace"][0:0] = [["^resource\\|yes$", "post"], ["^resource\\|$", "delete"]]
CI_ROUTE_FIELDS["wsUpdVerb"]["replace"][0:0] = [["^resource\\|yes$", "post"], ["^resource\\|$", "put"]]
CI_ROUTE_FIELDS["wsDelAt"]["replace"][0:0] = [["^resource\\|yes$", "/delete"], ["^resource\\|$", ""]]


def ci_row(key, verb, at, to):
    return {"key": key, "verb": verb, "at": at, "h": "{ns}|" + to}


# Each route as the router registers it: a verb's, each of a match's verbs, and a resource's or
# a presenter's actions in their order (a repeated verb and URI keeps the first, as the router).
CI_ROUTE_ROWS = {
    "keys": "keys", "except": "skip", "name": "{verb} {at}",
    "rows": [ci_row(v, v, "{uri}", "{to}") for v in ["get", "post", "put", "patch", "delete", "options", "head", "cli", "any"]] + [
        ci_row("a-" + action, verb, at, "{ctl}::" + to) for action, verb, at, to in [
            ("index", "get", "{uri}", "index"), ("new", "get", "{uri}/new", "new"), ("edit", "get", "{uri}/{editAt}", "edit/$1"),
            ("show", "get", "{uri}/{showAt}", "show/$1"), ("create", "post", "{uri}{createAt}", "create"),
            ("update", "{updVerb}", "{uri}/{updateAt}", "update/$1"), ("update", "{patchVerb}", "{uri}/{updateAt}", "update/$1"),
            ("remove", "get", "{uri}/{removeAt}", "remove/$1"), ("delete", "{delVerb}", "{uri}/{deleteAt}", "delete/$1"),
            ("delete", "{wsDelVerb}", "{uri}/{deleteAt}{wsDelAt}", "delete/$1"), ("update", "{wsUpdVerb}", "{uri}/{updateAt}", "update/$1"),
            ("show", "get", "{uri}/{id}", "show/$1"), ("create", "post", "{uri}", "create")]
    ],
    "fields": {"method": {"from": "verb"}, "uri": {"from": "at"}, "filter": {"from": "filter"},
               # The handler in the group's namespace (the application's shown without it).
               "handler": {"from": "h", "replace": [["^[^|]*\\|Closure$", "Closure"], ["^[^|]*\\|\\\\+", ""], ["^\\|", ""],
                                                    ["^App\\\\Controllers\\|", ""], ["^App\\\\Controllers\\\\", ""], ["\\|", "\\"]]}},
}


CI4 = {"files": ["app/Config/Routes.php"], "any": [{"files": ["spark"]}, {"files": ["system/CodeIgniter.php"]}, {"files": ["vendor/codeigniter4/framework/system/CodeIgniter.php"]}]}
CI3 = {"files": ["application/config/routes.php"], "any": [{"files": ["system/core/CodeIgniter.php"]}, {"regex": [{"file": "index.php", "regex": "\\$application_folder\\s*="}]}]}
php_class = lambda: {"regex": "^\\s*(?:abstract\\s+|final\\s+)*class\\s+(\\w+)"}
class_line = "^\\s*(?:final\\s+|abstract\\s+)*class\\s"
ci = {
    "id": "codeigniter",
    "name": L("CodeIgniter"),
    "detect": {"any": [CI4, CI3]},
    "version": [
        {"lock": {"file": "composer.lock", "name": "codeigniter4/framework"}},
        {"lock": {"file": "composer.lock", "name": "codeigniter/framework"}},
        {"regex": {"file": "system/CodeIgniter.php", "regex": "CI_VERSION\\s*=\\s*'([^']+)'"}},
        {"regex": {"file": "vendor/codeigniter4/framework/system/CodeIgniter.php", "regex": "CI_VERSION\\s*=\\s*'([^']+)'"}},
        {"regex": {"file": "system/core/CodeIgniter.php", "regex": "define\\(\\s*'CI_VERSION'\\s*,\\s*'([^']+)'"}},
        {"json": {"file": "package.json", "pointer": "/version"}, "when": [{"file": "spark"}]}],
    "facts": [
        {"id": "generation", "label": L("Layout", "Estrutura"), "from": [
            {"exists": "app/Config/Routes.php", "value": "CodeIgniter 4"},
            {"exists": "application/config/routes.php", "value": "CodeIgniter 3"}]},
        {"id": "php", "label": L("PHP asked for", "PHP pedido"), "from": [
            {"json": {"file": "composer.json", "pointer": "/config/platform/php"}}, {"json": {"file": "composer.json", "pointer": "/require/php"}}]},
        {"id": "env", "label": L("Environment", "Ambiente"), "from": [
            {"env": "CI_ENVIRONMENT"},
            {"regex": {"file": "index.php", "regex": "define\\(\\s*'ENVIRONMENT'\\s*,\\s*(?:isset\\(\\$_SERVER\\['CI_ENV'\\]\\)\\s*\\?\\s*\\$_SERVER\\['CI_ENV'\\]\\s*:\\s*)?'(\\w+)'"}},
            {"exists": "app/Config/Routes.php", "value": "production"}]},
        {"id": "baseURL", "label": L("Base URL", "URL base"), "from": [
            {"env": "app.baseURL"},
            {"regex": {"file": "app/Config/App.php", "regex": "public\\s+(?:string\\s+)?\\$baseURL\\s*=\\s*'([^']*)'"}},
            {"regex": {"file": "application/config/config.php", "regex": "\\$config\\['base_url'\\]\\s*=\\s*'([^']*)'"}}]},
        {"id": "indexPage", "label": L("Index page", "Página de índice"), "from": [
            {"env": "app.indexPage"},
            {"regex": {"file": "app/Config/App.php", "regex": "public\\s+(?:string\\s+)?\\$indexPage\\s*=\\s*'([^']*)'"}},
            {"regex": {"file": "application/config/config.php", "regex": "\\$config\\['index_page'\\]\\s*=\\s*'([^']*)'"}}]},
        {"id": "db", "label": L("Database", "Banco de dados"), "from": [
            {"env": "database.default.DBDriver"},
            {"regex": {"file": "app/Config/Database.php", "regex": "'DBDriver'\\s*=>\\s*'([^']*)'"}},
            {"regex": {"file": "application/config/database.php", "regex": "'dbdriver'\\s*=>\\s*'([^']*)'"}}]},
        {"id": "defaultController", "label": L("Default controller", "Controller padrão"), "from": [
            {"regex": {"file": "app/Config/Routes.php", "regex": "setDefaultController\\(\\s*'([^']+)'"}},
            {"regex": {"file": "app/Config/Routing.php", "regex": "\\$defaultController\\s*=\\s*'([^']+)'"}},
            {"regex": {"file": "application/config/routes.php", "regex": "\\$route\\['default_controller'\\]\\s*=\\s*'([^']+)'"}}]},
        {"id": "autoRoute", "label": L("Auto routing", "Rotas automáticas"), "from": [
            {"regex": {"file": "app/Config/Routes.php", "regex": "^\\s*\\$routes->setAutoRoute\\(\\s*(true|false)\\s*\\)"}},
            {"regex": {"file": "app/Config/Routing.php", "regex": "public\\s+bool\\s+\\$autoRoute\\s*=\\s*(true|false)"}},
            {"exists": "application/config/routes.php", "value": "true"}]},
        {"id": "csrf", "label": "CSRF", "from": [
            {"regex": {"file": "app/Config/Filters.php", "regex": "^\\s*'before'\\s*=>\\s*\\[[^\\]]*?^\\s*'(csrf)'"}, "value": L("on", "ligado")},
            {"regex": {"file": "application/config/config.php", "regex": "\\$config\\['csrf_protection'\\]\\s*=\\s*(TRUE|true)"}, "value": L("on", "ligado")},
            {"exists": "app/Config/Filters.php", "value": L("off", "desligado")},
            {"exists": "application/config/config.php", "value": L("off", "desligado")}]},
        {"id": "encryptionKey", "label": L("Encryption key", "Chave de criptografia"), "from": [
            {"env": "encryption.key", "value": L("set", "definida")},
            {"regex": {"file": "application/config/config.php", "regex": "\\$config\\['encryption_key'\\]\\s*=\\s*'([^']+)'"}, "value": L("set", "definida")}]},
        {"id": "composer", "label": "Composer", "from": [{"exists": "composer.lock", "value": L("locked", "travado")}, {"exists": "composer.json", "value": L("not locked", "sem lock")}]},
        {"id": "spark", "hidden": True, "from": [{"exists": "spark", "value": "yes"}]},
    ],
    "warnings": [
        {"level": "error", "when": [{"fact": "env", "is": "development"}, {"file": "public/index.php"}, {"fact": "baseURL", "matches": "^https://"}],
         "message": L("CI_ENVIRONMENT is development on a public address: error pages show the code and the settings.",
                      "O CI_ENVIRONMENT é development num endereço público: as páginas de erro mostram o código e as configurações.")},
        {"level": "error", "when": [{"fact": "generation", "is": "CodeIgniter 3"}],
         "message": L("CodeIgniter 3 gets security fixes only, and not for new PHP versions: plan the move to CodeIgniter 4.",
                      "O CodeIgniter 3 só recebe correções de segurança, e não para as novas versões do PHP: planeje a mudança para o CodeIgniter 4.")},
        {"when": [{"fact": "version", "below": "4.4"}, {"fact": "generation", "is": "CodeIgniter 4"}],
         "message": L("This CodeIgniter 4 release does not run on PHP 8.2 and newer without deprecation errors, and gets no more fixes: update the framework.",
                      "Esta versão do CodeIgniter 4 não roda no PHP 8.2 ou mais novo sem erros de depreciação e não recebe mais correções: atualize o framework.")},
        {"when": [{"fact": "autoRoute", "is": "true"}, {"fact": "generation", "is": "CodeIgniter 4"}],
         "message": L("Auto routing is on: every public method of every controller can be reached from the address bar.",
                      "As rotas automáticas estão ligadas: todo método público de todo controller pode ser chamado pela barra de endereço.")},
        {"when": [{"file": ".env", "exists": False}, {"file": "env"}],
         "message": L("There is no .env file: the application runs on the values of app/Config. Copy env to .env to set them.",
                      "Não há arquivo .env: a aplicação roda com os valores de app/Config. Copie env para .env para defini-los.")},
        {"when": [{"fact": "csrf", "is": "off"}],
         "message": L("CSRF protection is off: forms can be posted from other sites.", "A proteção CSRF está desligada: formulários podem ser enviados de outros sites.")},
    ],
    "sections": [
        {"id": "routes", "name": L("Routes", "Rotas"), "icon": "route", "group": "http", "distinct": True,
         "columns": [{"field": "method", "label": L("Method", "Método"), "kind": "zova"}, {"field": "uri", "label": "URI", "kind": "zova"},
                     {"field": "handler", "label": L("Handler", "Handler"), "kind": "zova"}, {"field": "filter", "label": L("Filters", "Filtros")}],
         "source": {"kind": "matches", "include": CI_ROUTE_FILES, "exclude": ["system/**", "vendor/**", "writable/**", "tests/**"],
                    "regex": "^\\s*(?:\\$routes->(get|post|put|patch|delete|options|head|match|add|cli|resource|presenter|view|redirect)\\(\\s*(?:\\[([^\\]]*)\\]\\s*,\\s*)?'([^']*)'\\s*(?:,\\s*('[^']*'|\\w+::class|\\[[^\\]]*\\]|(?:static\\s+)?function|fn))?|\\$route\\['([^']+)'\\](?:\\['(\\w+)'\\])?\\s*=\\s*'([^']*)')",
                    "name": "$3$5", "keep": "loaded", "fields": CI_ROUTE_FIELDS, "each": CI_ROUTE_ROWS}},
        {"id": "controllers", "name": L("Controllers", "Controllers"), "icon": "signpost", "group": "http",
         "columns": [{"field": "name", "label": "Controller", "kind": "zova"}, {"field": "methods", "label": L("Methods", "Métodos"), "kind": "count"},
                     {"field": "parent", "label": L("Extends", "Estende"), "kind": "zova"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "files", "include": ["app/Controllers/**/*.php", "application/controllers/**/*.php", "**/Controllers/**/*.php"],
                    "exclude": ["system/**", "vendor/**", "writable/**", "tests/**"], "match": "^\\s*(?:abstract\\s+|final\\s+)*class\\s+\\w+",
                    "name": php_class(), "line": class_line,
                    "fields": {"methods": {"regex": "public\\s+function\\s+(\\w+)\\s*\\(", "all": True, "drop": ["__construct", "initController", "_remap"]},
                               "parent": CI_PARENT}}},
        {"id": "filters", "name": L("Filters", "Filtros"), "icon": "shield", "group": "http",
         "columns": [{"field": "name", "label": L("Alias", "Alias"), "kind": "zova"}, {"field": "class", "label": L("Class", "Classe"), "kind": "zova"}],
         "distinct": True,
         "source": {"kind": "matches", "include": ["app/Config/Filters.php"],
                    "regex": "^\\s*'([\\w-]+)'\\s*=>\\s*(?:\\\\?([\\w\\\\]+)::class|'([^']+)'|\\[)", "name": "$1", "keep": "alias",
                    "fields": {"class": {"template": "$2$3", "transform": "basename", "replace": [["^$", "[…]"]]},
                               "alias": {"scope": {"open": "\\$aliases\\s*=\\s*", "body": "[", "template": "yes"}}}}},
        {"id": "filterClasses", "name": L("Filter classes", "Classes de filtro"), "icon": "shield-check", "group": "http",
         "columns": [{"field": "name", "label": L("Filter", "Filtro"), "kind": "zova"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "files", "include": ["app/Filters/**/*.php"], "match": "^\\s*(?:abstract\\s+|final\\s+)*class\\s+\\w+", "name": php_class(), "line": class_line}},
        {"id": "models", "name": L("Models", "Models"), "icon": "database", "group": "data",
         "columns": [{"field": "name", "label": "Model", "kind": "zova"}, {"field": "table", "label": L("Table", "Tabela"), "kind": "zova"},
                     {"field": "primaryKey", "label": L("Key", "Chave"), "kind": "zova"}, {"field": "allowedFields", "label": L("Allowed fields", "Campos permitidos"), "kind": "count"},
                     {"field": "returnType", "label": L("Returns", "Retorna"), "kind": "zova"}],
         "source": {"kind": "files", "include": ["app/Models/**/*.php", "application/models/**/*.php"], "match": "^\\s*(?:abstract\\s+|final\\s+)*class\\s+\\w+",
                    "name": php_class(), "line": class_line,
                    "fields": {"table": {"regex": "\\$table\\s*=\\s*'([^']*)'"},
                               "primaryKey": {"regex": "\\$primaryKey\\s*=\\s*'([^']*)'"},
                               "returnType": {"regex": "\\$returnType\\s*=\\s*'([^']*)'", "transform": "basename"},
                               "allowedFields": {"regex": "\\$allowedFields\\s*=\\s*\\[([^\\]]*)\\]", "split": "quoted"},
                               "timestamps": {"regex": "\\$useTimestamps\\s*=\\s*(true|false)", "replace": [["^true$", "yes"], ["^false$", "no"]]},
                               "parent": CI_PARENT}}},
        {"id": "migrations", "name": L("Migrations", "Migrations"), "icon": "history", "group": "data",
         "columns": [{"field": "name", "label": "Migration", "kind": "zova"}, {"field": "date", "label": L("Date", "Data")},
                     {"field": "tables", "label": L("Tables", "Tabelas"), "kind": "zova"}],
         "source": {"kind": "files", "include": ["app/Database/Migrations/*.php", "application/migrations/*.php"], "name": {"path": "stem"},
                    "fields": {"date": {"path": "stem", "replace": [["^(\\d{4})-?(\\d{2})-?(\\d{2})[-_]?\\d*_.*$", "$1-$2-$3"], ["^\\d{1,3}_.*$", ""]], "drop": [""]},
                               "tables": {"regex": "(?:createTable|dropTable|addColumn|renameTable|create_table|drop_table)\\(\\s*'(\\w+)'", "all": True, "unique": True},
                               "class": php_class()}}},
        {"id": "seeders", "name": L("Seeders", "Seeders"), "icon": "sprout", "group": "data",
         "columns": [{"field": "name", "label": "Seeder", "kind": "zova"}, {"field": "calls", "label": L("Calls", "Chama")}],
         "source": {"kind": "files", "include": ["app/Database/Seeds/**/*.php"], "match": "^\\s*(?:abstract\\s+|final\\s+)*class\\s+\\w+", "name": php_class(),
                    "fields": {"calls": {"regex": "->call\\(\\s*'([\\w\\\\]+)'", "all": True}}}},
        {"id": "views", "name": L("Views", "Views"), "icon": "eye", "group": "front",
         "columns": [{"field": "name", "label": "View", "kind": "zova"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "files", "include": ["app/Views/**/*.php", "application/views/**/*.php"], "exclude": ["app/Views/errors/**", "application/views/errors/**"],
                    "read": False, "name": {"path": "path", "strip": ["app/Views/", "application/views/"], "suffix": [".php"]}}},
        {"id": "commands", "name": L("Spark commands", "Comandos do spark"), "icon": "terminal", "group": "console",
         "columns": [{"field": "name", "label": L("Command", "Comando"), "kind": "zova"}, {"field": "group", "label": L("Group", "Grupo")},
                     {"field": "description", "label": L("Description", "Descrição")}],
         "source": {"kind": "files", "include": ["app/Commands/**/*.php"], "match": "\\$name\\s*=", "name": {"regex": "\\$name\\s*=\\s*'([^']+)'"},
                    "fields": {"group": {"regex": "\\$group\\s*=\\s*'([^']+)'"}, "description": {"regex": "\\$description\\s*=\\s*'([^']*)'"}}}},
        {"id": "libraries", "name": L("Libraries and helpers", "Libraries e helpers"), "icon": "puzzle", "group": "zova",
         "columns": [{"field": "name", "label": L("Name", "Nome"), "kind": "zova"}, {"field": "path", "label": L("File", "Arquivo")}],
         "source": {"kind": "files", "include": ["app/Libraries/**/*.php", "app/Helpers/**/*.php", "application/libraries/**/*.php", "application/helpers/**/*.php"], "read": False}},
        {"id": "config", "name": L("Configuration", "Configuração"), "icon": "settings", "group": "config",
         "columns": [{"field": "name", "label": L("File", "Arquivo"), "kind": "zova"}, {"field": "settings", "label": L("Settings", "Ajustes"), "kind": "count"}],
         "source": {"kind": "files", "include": ["app/Config/*.php", "application/config/*.php"], "exclude": ["application/config/index.html"],
                    "fields": {"settings": {"regex": "^\\s*(?:public\\s+(?:static\\s+)?(?:\\??[\\w\\\\|]+\\s+)?\\$(\\w+)|\\$config\\['(\\w+)'\\])", "template": "$1$2", "all": True}}}},
        {"id": "env", "name": L("Environment (.env)", "Ambiente (.env)"), "icon": "key-round", "group": "config",
         "columns": [{"field": "name", "label": L("Variable", "Variável"), "kind": "zova"}, {"field": "value", "label": L("Value", "Valor"), "kind": "zova"},
                     {"field": "state", "label": L("State", "Situação"), "kind": "state"}],
         "source": {"kind": "env", "file": ".env"}},
        {"id": "packages", "name": L("Composer packages", "Pacotes do Composer"), "icon": "package", "group": "config",
         "columns": [{"field": "name", "label": L("Package", "Pacote"), "kind": "zova"}, {"field": "value", "label": L("Asked for", "Pedido"), "kind": "zova"},
                     {"field": "installed", "label": L("Installed", "Instalado"), "kind": "zova"}, {"field": "tag", "label": L("Kind", "Tipo")}],
         "source": {"kind": "json", "file": "composer.json", "installed": {"file": "composer.lock"},
                    "entries": [{"pointer": "/require", "tag": "prod"}, {"pointer": "/require-dev", "tag": "dev"}]}},
        {"id": "tests", "name": L("Tests", "Testes"), "icon": "flask-conical", "group": "tests",
         "columns": [{"field": "name", "label": L("Test file", "Arquivo de teste"), "kind": "zova"}, {"field": "tests", "label": L("Tests", "Testes"), "kind": "count"}],
         "source": {"kind": "files", "include": ["tests/**/*Test.php"], "exclude": ["tests/_support/**"], "name": {"path": "stem"},
                    "fields": {"tests": {"regex": "function\\s+(test\\w*)\\s*\\(", "all": True}}}},
    ],
    "runtime": {"kind": "php", "console": ["spark"], "consoleName": "spark", "features": ["console"],
                "placeholder": L("routes  (Enter runs, Ctrl+Enter opens in a terminal)", "routes  (Enter executa, Ctrl+Enter abre no terminal)"),
                "variants": None},
    "actions": [
        {"group": "info", "args": ["routes"], "label": L("Routes", "Rotas"), "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "info", "args": ["migrate:status"], "label": L("Migration status", "Situação das migrations"), "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "info", "args": ["env"], "label": L("Environment", "Ambiente"), "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "info", "args": ["list"], "label": L("Commands", "Comandos"), "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "clear", "args": ["cache:clear"], "label": L("Cache", "Cache"), "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "clear", "args": ["debugbar:clear"], "label": L("Debug toolbar", "Barra de debug"), "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "ops", "args": ["migrate"], "label": L("Run the migrations", "Rodar as migrations"), "confirm": True, "danger": True, "when": [{"fact": "spark", "is": "yes"}]},
        {"group": "ops", "args": ["db:seed"], "label": L("Seed the database", "Popular o banco"), "confirm": True, "danger": True, "when": [{"fact": "spark", "is": "yes"}]},
    ],
}
ci["runtime"].pop("variants")
write("kiv-codeigniter", ci)
