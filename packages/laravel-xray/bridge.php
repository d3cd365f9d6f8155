<?php

// One file on purpose: the editor reads this script whole and hands it to the project's PHP (through a
// private file here, as code on a server), so it cannot include files of its own.
// The Laravel X-ray's bridge. The editor runs it with the project's own PHP, in the project's
// folder, once per question: the action as the first argument, its parameters as Base64 JSON
// as the second. It boots the application through its vendor/autoload.php and bootstrap/app.php
// as artisan does, answers with one JSON value between two "@@KIV@@" markers on standard output,
// and turns every failure into {"error": code, "message": …, "where": …}.
//
// What it keeps from writing into the application: every database connection goes through a
// connector that opens it read-only (SQLite by a read-only URI that leaves no -wal or -shm file,
// a read-only session on MySQL and PostgreSQL); once its configuration is loaded (a cached one
// included) and before any service provider registers, every cache, session, queue, mail and
// broadcasting store is turned into an in-memory or null one; every log channel, the emergency
// logger and channels built on demand write to standard error; every filesystem disk is a folder
// of a private scratch folder, where compiled views and the manifests Laravel would compile go
// too; Redis connections are refused; events reach no listener; shutdown functions registered
// by the application do not run. Models are described without being constructed, and of their
// code only relation methods whose body starts with `return $this->relation(...)` run, up to that
// call. A query of the user's must also be a single statement that only reads, and runs inside a
// transaction that is rolled back. Values of .env never leave it.
//
// What it cannot keep from writing: the application's own boot code still runs, and what it
// writes with PHP's own functions (file_put_contents, a connection it opens itself) happens.

const KIV_MARK = '@@KIV@@';
const KIV_MAX_ROWS = 500;
const KIV_MAX_CELL = 4000;

function kiv_answer($value)
{
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    $flags = JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE | JSON_PARTIAL_OUTPUT_ON_ERROR;
    $json = json_encode($value, $flags);
    echo KIV_MARK . ($json === false ? '{"error":"the answer could not be written as JSON"}' : $json) . KIV_MARK;
    exit(0);
}

function kiv_fail($code, $message = '', $where = '')
{
    kiv_answer(['error' => $code, 'message' => (string) $message, 'where' => (string) $where]);
}

// A path inside the project is shown relative to it.
function kiv_rel($path)
{
    $root = rtrim(str_replace('\\', '/', getcwd()), '/') . '/';
    $path = str_replace('\\', '/', (string) $path);
    return strncmp($path, $root, strlen($root)) === 0 ? substr($path, strlen($root)) : $path;
}

function kiv_where($e)
{
    return kiv_rel($e->getFile()) . ':' . $e->getLine();
}

function kiv_basename($class)
{
    $class = ltrim((string) $class, '\\');
    $cut = strrpos($class, '\\');
    return $cut === false ? $class : substr($class, $cut + 1);
}

function kiv_user()
{
    if (function_exists('posix_geteuid') && function_exists('posix_getpwuid')) {
        $pw = posix_getpwuid(posix_geteuid());
        if (is_array($pw) && isset($pw['name'])) {
            return $pw['name'];
        }
    }
    $name = getenv('USER');
    return $name !== false && $name !== '' ? $name : get_current_user();
}

// --- Booting the application --------------------------------------------------------------

// A private folder for what Laravel would compile, held under a lock for the run. A run that was
// killed leaves its folder unlocked; the next run clears it.
function kiv_scratch()
{
    static $dir = null;
    if ($dir === null) {
        $base = rtrim(sys_get_temp_dir(), '/');
        kiv_clear_scratch($base);
        // Made under a name the clearing of other runs does not look at, and given that name
        // only once its lock is held: no other run can take it for an abandoned one.
        $name = 'kiv-code-laravel-' . bin2hex(random_bytes(8));
        $making = $base . '/.' . $name;
        if (!@mkdir($making, 0700)) {
            kiv_fail('boot', 'cannot create a private folder in ' . $base);
        }
        $GLOBALS['kiv_scratch_lock'] = @fopen($making . '/.lock', 'c');
        if ($GLOBALS['kiv_scratch_lock']) {
            flock($GLOBALS['kiv_scratch_lock'], LOCK_EX);
        }
        $dir = $base . '/' . $name;
        if (!@rename($making, $dir)) {
            kiv_remove_tree($making);
            kiv_fail('boot', 'cannot create a private folder in ' . $base);
        }
        // The first shutdown function, registered before the application's code runs: exiting in
        // it keeps the application's own shutdown functions from running.
        register_shutdown_function(function () use ($dir) {
            kiv_remove_tree($dir);
            exit();
        });
    }
    return $dir;
}

function kiv_remove_tree($dir)
{
    if (is_link($dir) || !is_dir($dir)) {
        @unlink($dir);
        return;
    }
    foreach (scandir($dir) ?: [] as $name) {
        if ($name !== '.' && $name !== '..') {
            kiv_remove_tree($dir . '/' . $name);
        }
    }
    @rmdir($dir);
}

// Folders of this user's earlier runs whose lock nobody holds: their run ended without clearing.
function kiv_clear_scratch($base)
{
    $uid = function_exists('posix_geteuid') ? posix_geteuid() : null;
    foreach (glob($base . '/kiv-code-laravel-*', GLOB_ONLYDIR | GLOB_NOSORT) ?: [] as $old) {
        if (is_link($old) || ($uid !== null && @fileowner($old) !== $uid)) {
            continue;
        }
        $lock = @fopen($old . '/.lock', 'r');
        if ($lock === false) {
            // Made before runs took a lock: cleared once surely no run of it is left.
            if (@filemtime($old) < time() - 3600) {
                kiv_remove_tree($old);
            }
            continue;
        }
        $free = flock($lock, LOCK_EX | LOCK_NB);
        fclose($lock);
        if ($free) {
            kiv_remove_tree($old);
        }
    }
}

// A PHP extension the application needs and this PHP lacks, named from what failed.
function kiv_missing_extension($message)
{
    $classes = ['PDO' => 'pdo', 'PDOException' => 'pdo', 'SQLite3' => 'sqlite3', 'Redis' => 'redis', 'Memcached' => 'memcached',
        'DOMDocument' => 'dom', 'SimpleXMLElement' => 'simplexml', 'XMLWriter' => 'xmlwriter', 'XMLReader' => 'xmlreader',
        'ZipArchive' => 'zip', 'finfo' => 'fileinfo', 'Normalizer' => 'intl', 'NumberFormatter' => 'intl',
        'IntlDateFormatter' => 'intl', 'Collator' => 'intl', 'Transliterator' => 'intl', 'Imagick' => 'imagick', 'GMP' => 'gmp'];
    $functions = ['mb_' => 'mbstring', 'ctype_' => 'ctype', 'token_' => 'tokenizer', 'openssl_' => 'openssl', 'sodium_' => 'sodium',
        'iconv' => 'iconv', 'bc' => 'bcmath', 'gmp_' => 'gmp', 'curl_' => 'curl', 'gz' => 'zlib', 'zlib_' => 'zlib', 'image' => 'gd',
        'gd_' => 'gd', 'posix_' => 'posix', 'pcntl_' => 'pcntl', 'simplexml_' => 'simplexml', 'xml_' => 'xml', 'exif_' => 'exif',
        'finfo_' => 'fileinfo', 'mime_content_type' => 'fileinfo', 'grapheme_' => 'intl', 'idn_' => 'intl', 'intl' => 'intl',
        'json_' => 'json', 'sqlite_' => 'sqlite3', 'pg_' => 'pgsql', 'mysqli_' => 'mysqli', 'ftp_' => 'ftp', 'sem_' => 'sysvsem',
        'shm_' => 'sysvshm', 'msg_' => 'sysvmsg', 'socket_' => 'sockets', 'apcu_' => 'apcu', 'igbinary_' => 'igbinary'];
    if (preg_match('/^Class "?\\\\?([\w\\\\]+)"? not found/', $message, $m) && isset($classes[$m[1]]) && !extension_loaded($classes[$m[1]])) {
        return $classes[$m[1]];
    }
    if (preg_match('/^Call to undefined function \\\\?(?:[\w\\\\]+\\\\)?(\w+)\(\)/', $message, $m)) {
        foreach ($functions as $prefix => $extension) {
            if (strncmp($m[1], $prefix, strlen($prefix)) === 0 && !extension_loaded($extension)) {
                return $extension;
            }
        }
    }
    return null;
}

function kiv_fail_thrown($code, $e)
{
    $extension = kiv_missing_extension($e->getMessage());
    if ($extension !== null) {
        kiv_fail('noExtension', $extension, kiv_where($e));
    }
    kiv_fail($code, $e->getMessage(), kiv_where($e));
}

// Every connection the application opens is read-only from its first statement: the framework's
// own connectors are wrapped, so reconnections and separate read connections are too.
function kiv_read_only_connectors($app)
{
    $connectors = ['sqlite' => 'SQLiteConnector', 'mysql' => 'MySqlConnector', 'mariadb' => 'MySqlConnector',
        'pgsql' => 'PostgresConnector', 'sqlsrv' => 'SqlServerConnector'];
    foreach ($connectors as $driver => $class) {
        $class = 'Illuminate\\Database\\Connectors\\' . $class;
        if (!class_exists($class)) {
            continue;
        }
        $app->bind('db.connector.' . $driver, function () use ($class, $driver) {
            return new class(new $class(), $driver) implements Illuminate\Database\Connectors\ConnectorInterface {
                private $inner;
                private $driver;

                public function __construct($inner, $driver)
                {
                    $this->inner = $inner;
                    $this->driver = $driver;
                }

                public function connect(array $config)
                {
                    $pdo = $this->driver === 'sqlite' ? kiv_sqlite_connect($this->inner, $config) : $this->inner->connect($config);
                    kiv_read_only($pdo, $this->driver);
                    return $pdo;
                }
            };
        });
    }
}

// An SQLite file opened read-only by a URI: `immutable` for a database in WAL mode that no one
// has open (a read-only connection would leave its -wal and -shm files behind), `mode=ro`
// otherwise (a WAL database in use has them already, and its last writes are only in them).
function kiv_sqlite_connect($connector, array $config)
{
    $database = (string) ($config['database'] ?? '');
    if (!defined('PDO::SQLITE_ATTR_OPEN_FLAGS') || $database === ':memory:') {
        return $connector->connect($config);
    }
    $path = realpath($database);
    if ($path === false) {
        throw new InvalidArgumentException('Database (' . $database . ') does not exist.');
    }
    $header = (string) @file_get_contents($path, false, null, 18, 2);
    $wal = strpos($header, "\x02") !== false;
    $uri = 'file:' . implode('/', array_map('rawurlencode', explode('/', $path))) . '?' . ($wal && !file_exists($path . '-wal') ? 'immutable=1' : 'mode=ro');
    // SQLITE_OPEN_URI: without it the URI would be a file name, which read-only never creates.
    $flags = [PDO::SQLITE_ATTR_OPEN_FLAGS => PDO::SQLITE_OPEN_READONLY | 0x40];
    return $connector->createConnection('sqlite:' . $uri, $config, $flags + $connector->getOptions($config));
}

// The configuration as the application set it, for what the panel shows; the running one has
// every store that could write turned into an in-memory or null one.
function kiv_config($key, $default = null)
{
    return Illuminate\Support\Arr::get($GLOBALS['kiv_config'] ?? [], $key, $default);
}

function kiv_safe_stores($app)
{
    $config = $app['config'];
    $GLOBALS['kiv_config'] = $config->all();
    $each = function ($key, $value) use ($config) {
        $all = $config->get($key);
        foreach (is_array($all) ? array_keys($all) : [] as $name) {
            $config->set($key . '.' . $name, $value);
        }
    };
    $each('cache.stores', ['driver' => 'array', 'serialize' => false]);
    $config->set('cache.stores.kiv-bridge', ['driver' => 'array', 'serialize' => false]);
    $config->set('cache.default', 'kiv-bridge');
    $config->set('session.driver', 'array');
    $config->set('session.files', kiv_scratch() . '/sessions');
    $each('queue.connections', ['driver' => 'null']);
    $config->set('queue.connections.kiv-bridge', ['driver' => 'null']);
    $config->set('queue.default', 'kiv-bridge');
    $config->set('queue.failed', ['driver' => 'null']);
    $each('mail.mailers', ['transport' => 'array']);
    $config->set('mail.mailers.kiv-bridge', ['transport' => 'array']);
    $config->set('mail.default', 'kiv-bridge');
    $config->set('mail.driver', 'array');
    $each('broadcasting.connections', ['driver' => 'null']);
    $config->set('broadcasting.connections.kiv-bridge', ['driver' => 'null']);
    $config->set('broadcasting.default', 'kiv-bridge');
    $config->set('view.compiled', kiv_scratch() . '/views');
    @mkdir(kiv_scratch() . '/views', 0700);
    // Code that asks the environment instead of the configuration gets the same stores.
    $env = ['CACHE_DRIVER' => 'array', 'CACHE_STORE' => 'array', 'SESSION_DRIVER' => 'array', 'QUEUE_CONNECTION' => 'null',
        'QUEUE_DRIVER' => 'null', 'MAIL_MAILER' => 'array', 'MAIL_DRIVER' => 'array', 'BROADCAST_DRIVER' => 'null',
        'BROADCAST_CONNECTION' => 'null'];
    foreach ($env as $name => $value) {
        kiv_set_env($name, $value);
    }
}

// The services through which Laravel writes, replaced wherever and whenever they are resolved
// (a container extender outlives the bindings of providers that register later): every log
// channel to standard error, every disk a scratch folder, Redis refused, events to no listener.
function kiv_quiet_services($app)
{
    $app->extend('log', function ($log, $app) {
        return new class($app) extends Illuminate\Log\LogManager {
            protected function resolve($name, ?array $config = null)
            {
                return new Monolog\Logger((string) $name, [new Monolog\Handler\StreamHandler('php://stderr')]);
            }

            protected function createEmergencyLogger()
            {
                return new Illuminate\Log\Logger($this->resolve('emergency'), $this->app['events']);
            }

            // A channel's taps are the application's code, given the logger to add handlers to.
            protected function tap($name, $logger)
            {
                return $logger;
            }
        };
    });
    $app->extend('filesystem', function ($filesystem, $app) {
        return new class($app) extends Illuminate\Filesystem\FilesystemManager {
            protected function resolve($name, $config = null)
            {
                return $this->createLocalDriver(['root' => kiv_scratch() . '/disks/' . preg_replace('/[^\w.-]/', '_', (string) $name)]);
            }
        };
    });
    $app->extend('redis', function ($redis, $app) {
        return new class($app, 'kiv-bridge', []) extends Illuminate\Redis\RedisManager {
            public function resolve($name = null)
            {
                throw new RuntimeException('Redis connection [' . ($name ?? 'default') . '] refused: the X-ray does not let the application reach Redis.');
            }
        };
    });
    $app->extend('events', function ($events, $app) {
        if (!($events instanceof Illuminate\Events\Dispatcher)) {
            return $events;
        }
        $quiet = new class($app) extends Illuminate\Events\Dispatcher {
            // The bridge's own hooks into the boot are the only events that reach listeners.
            public function dispatch($event, $payload = [], $halt = false)
            {
                $name = is_object($event) ? get_class($event) : (string) $event;
                if (preg_match('/^bootstrapp(ing|ed): /', $name)) {
                    return parent::dispatch($event, $payload, $halt);
                }
                return $halt ? null : [];
            }
        };
        // What was registered on the dispatcher before (its queue resolver, listeners) stays.
        (function ($from) {
            foreach (get_object_vars($from) as $key => $value) {
                $this->{$key} = $value;
            }
        })->call($quiet, $events);
        return $quiet;
    });
}

function kiv_set_env($name, $value)
{
    putenv($name . '=' . $value);
    $_ENV[$name] = $value;
    $_SERVER[$name] = $value;
}

function kiv_boot()
{
    $root = getcwd();
    if (!is_file($root . '/vendor/autoload.php')) {
        kiv_fail('noVendor');
    }
    if (!is_file($root . '/bootstrap/app.php')) {
        kiv_fail('noFramework', 'bootstrap/app.php');
    }
    // What Laravel compiles on its first start stays out of bootstrap/cache.
    foreach (['APP_PACKAGES_CACHE' => 'packages.php', 'APP_SERVICES_CACHE' => 'services.php'] as $name => $file) {
        kiv_set_env($name, kiv_scratch() . '/' . $file);
    }
    // The editor tells a start that hangs from an answer that does by these.
    fwrite(STDERR, "@@KIV-BOOTING@@\n");
    ob_start();
    try {
        require $root . '/vendor/autoload.php';
        if (!class_exists('Illuminate\Foundation\Application')) {
            kiv_fail('noFramework', 'Illuminate\Foundation\Application');
        }
        $app = require $root . '/bootstrap/app.php';
        if (!($app instanceof Illuminate\Foundation\Application)) {
            kiv_fail('noFramework', 'bootstrap/app.php');
        }
        kiv_read_only_connectors($app);
        kiv_quiet_services($app);
        // After the configuration is read (from config/ or its cache) and before any provider
        // registers: nothing of the application has reached a store yet.
        $app->afterBootstrapping('Illuminate\Foundation\Bootstrap\LoadConfiguration', Closure::fromCallable('kiv_safe_stores'));
        $app->make('Illuminate\Contracts\Console\Kernel')->bootstrap();
    } catch (Throwable $e) {
        kiv_fail_thrown('boot', $e);
    }
    fwrite(STDERR, "@@KIV-BOOTED@@\n");
    return $app;
}

// --- The database, read-only ---------------------------------------------------------------

function kiv_connection($app, $name = null)
{
    $config = $app['config'];
    $name = $name ?: $config->get('database.default');
    $settings = $config->get('database.connections.' . $name);
    if (!is_array($settings) || !isset($settings['driver'])) {
        kiv_fail('noDatabase', (string) $name);
    }
    $extension = kiv_pdo_extension($settings['driver']);
    if ($extension === 'pdo') {
        kiv_fail('noExtension', 'pdo');
    }
    if ($extension !== null) {
        kiv_fail('noDriver', $extension);
    }
    $connection = $app['db']->connection($name);
    foreach (array_unique([$connection->getPdo(), $connection->getReadPdo()], SORT_REGULAR) as $handle) {
        kiv_read_only($handle, $connection->getDriverName());
    }
    return $connection;
}

// The PDO extension a driver needs that this PHP lacks, or null.
function kiv_pdo_extension($driver)
{
    if (!class_exists('PDO')) {
        return 'pdo';
    }
    $pdo = ['sqlite' => 'sqlite', 'mysql' => 'mysql', 'mariadb' => 'mysql', 'pgsql' => 'pgsql', 'sqlsrv' => 'sqlsrv'][$driver] ?? $driver;
    $drivers = PDO::getAvailableDrivers();
    return in_array($pdo, $drivers, true) || ($pdo === 'sqlsrv' && in_array('dblib', $drivers, true)) ? null : 'pdo_' . $pdo;
}

function kiv_read_only($pdo, $driver)
{
    if ($driver === 'sqlite') {
        $pdo->exec('PRAGMA query_only = ON');
    } elseif ($driver === 'mysql' || $driver === 'mariadb') {
        $pdo->exec('SET SESSION TRANSACTION READ ONLY');
    } elseif ($driver === 'pgsql') {
        $pdo->exec('SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY');
    }
}

function kiv_begin($pdo, $driver)
{
    if ($driver === 'mysql' || $driver === 'mariadb') {
        $pdo->exec('START TRANSACTION READ ONLY');
    } elseif ($driver === 'pgsql') {
        $pdo->exec('BEGIN READ ONLY');
    } else {
        $pdo->beginTransaction();
    }
}

function kiv_rollback($pdo)
{
    try {
        $pdo->exec('ROLLBACK');
    } catch (Throwable $e) {
        // nothing was open
    }
}

function kiv_db_error($e)
{
    $message = $e->getMessage();
    // SQLite, MySQL and PostgreSQL say so when a statement tried to write.
    if (preg_match('/readonly database|READ ONLY transaction|read-only transaction|query_only/i', $message)) {
        kiv_fail('readOnly', $message);
    }
    kiv_fail($message);
}

// The words of a statement outside strings, quoted names and comments: the statement count
// and its first word come from them.
function kiv_sql_words($sql)
{
    $out = '';
    $n = strlen($sql);
    for ($i = 0; $i < $n; $i++) {
        $c = $sql[$i];
        if ($c === "'" || $c === '"' || $c === '`') {
            for ($i++; $i < $n && $sql[$i] !== $c; $i++) {
                if ($sql[$i] === '\\' && $c !== '"') {
                    $i++;
                }
            }
            $out .= ' ? ';
        } elseif ($c === '-' && substr($sql, $i, 2) === '--' || $c === '#') {
            while ($i < $n && $sql[$i] !== "\n") {
                $i++;
            }
            $out .= ' ';
        } elseif ($c === '/' && substr($sql, $i, 2) === '/*') {
            $end = strpos($sql, '*/', $i + 2);
            $i = $end === false ? $n : $end + 1;
            $out .= ' ';
        } elseif ($c === '$' && preg_match('/\G\$(\w*)\$/', $sql, $m, 0, $i)) {
            // PostgreSQL's dollar quoting
            $end = strpos($sql, $m[0], $i + strlen($m[0]));
            $i = $end === false ? $n : $end + strlen($m[0]) - 1;
            $out .= ' ? ';
        } else {
            $out .= $c;
        }
    }
    return $out;
}

function kiv_check_sql($sql)
{
    $sql = rtrim(trim((string) $sql), "; \t\r\n");
    if ($sql === '') {
        kiv_fail('emptySql');
    }
    $words = kiv_sql_words($sql);
    if (strpos($words, ';') !== false) {
        kiv_fail('oneStatement');
    }
    if (!preg_match('/^[\s(]*(select|show|describe|desc|explain|with)\b/i', $words)) {
        kiv_fail('readOnly');
    }
    // MySQL writes a file on the server for these even in a read-only transaction.
    if (preg_match('/\binto\s+(outfile|dumpfile)\b/i', $words)) {
        kiv_fail('readOnly');
    }
    return $sql;
}

function kiv_cell($value)
{
    if (is_resource($value)) {
        $value = stream_get_contents($value, KIV_MAX_CELL + 1);
    }
    if (is_string($value)) {
        if (!mb_check_encoding($value, 'UTF-8')) {
            return '0x' . bin2hex(substr($value, 0, KIV_MAX_CELL / 2));
        }
        return mb_strlen($value) > KIV_MAX_CELL ? mb_substr($value, 0, KIV_MAX_CELL) . '…' : $value;
    }
    if (is_float($value) && !is_finite($value)) {
        return (string) $value;
    }
    return $value;
}

function kiv_tables($connection)
{
    $driver = $connection->getDriverName();
    $pdo = $connection->getPdo();
    $tables = [];
    if ($driver === 'sqlite') {
        $names = $pdo->query("select name from sqlite_master where type = 'table' and name not like 'sqlite\\_%' escape '\\' order by name")->fetchAll(PDO::FETCH_COLUMN);
        foreach ($names as $name) {
            $rows = null;
            try {
                $rows = (int) $pdo->query('select count(*) from ' . $connection->getQueryGrammar()->wrap($name))->fetchColumn();
            } catch (Throwable $e) {
            }
            $tables[] = ['name' => $name, 'rows' => $rows, 'exact' => true, 'bytes' => null, 'comment' => null];
        }
    } elseif ($driver === 'mysql' || $driver === 'mariadb') {
        $st = $pdo->query('select table_name as name, table_rows as n, data_length + index_length as bytes, table_comment as comment from information_schema.tables where table_schema = database() and table_type = \'BASE TABLE\' order by table_name');
        foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $r) {
            $r = array_change_key_case($r, CASE_LOWER);
            $tables[] = ['name' => $r['name'], 'rows' => $r['n'] === null ? null : (int) $r['n'], 'exact' => false, 'bytes' => $r['bytes'] === null ? null : (int) $r['bytes'], 'comment' => $r['comment'] !== '' ? $r['comment'] : null];
        }
    } elseif ($driver === 'pgsql') {
        $st = $pdo->query("select c.relname as name, c.reltuples::bigint as n, pg_total_relation_size(c.oid) as bytes, obj_description(c.oid, 'pg_class') as comment from pg_class c join pg_namespace s on s.oid = c.relnamespace where c.relkind in ('r', 'p') and s.nspname = any(current_schemas(false)) order by c.relname");
        foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $r) {
            $tables[] = ['name' => $r['name'], 'rows' => $r['n'] === null || (int) $r['n'] < 0 ? null : (int) $r['n'], 'exact' => false, 'bytes' => (int) $r['bytes'], 'comment' => $r['comment']];
        }
    } else {
        foreach ($connection->getSchemaBuilder()->getAllTables() as $row) {
            $name = is_object($row) ? array_values((array) $row)[0] : (is_array($row) ? ($row['name'] ?? reset($row)) : $row);
            $tables[] = ['name' => (string) $name, 'rows' => null, 'exact' => false, 'bytes' => null, 'comment' => null];
        }
    }
    return $tables;
}

function kiv_has_table($connection, $table)
{
    foreach (kiv_tables($connection) as $t) {
        if ($t['name'] === $table) {
            return true;
        }
    }
    return false;
}

function kiv_structure($connection, $table)
{
    $schema = $connection->getSchemaBuilder();
    if (method_exists($schema, 'getColumns') && method_exists($schema, 'getIndexes') && method_exists($schema, 'getForeignKeys')) {
        $columns = array_map(function ($c) {
            return ['name' => $c['name'], 'type' => $c['type'] ?? $c['type_name'] ?? null, 'nullable' => (bool) ($c['nullable'] ?? false),
                'default' => $c['default'] ?? null, 'auto' => (bool) ($c['auto_increment'] ?? false), 'comment' => $c['comment'] ?? null];
        }, $schema->getColumns($table));
        $indexes = array_map(function ($i) {
            return ['name' => $i['name'], 'columns' => array_values($i['columns']), 'primary' => (bool) $i['primary'], 'unique' => (bool) $i['unique']];
        }, $schema->getIndexes($table));
        $foreign = array_map(function ($f) {
            return ['columns' => array_values($f['columns']), 'table' => $f['foreign_table'], 'references' => array_values($f['foreign_columns']), 'onDelete' => $f['on_delete'] ?? null];
        }, $schema->getForeignKeys($table));
        return ['columns' => $columns, 'indexes' => $indexes, 'foreign' => $foreign];
    }
    $driver = $connection->getDriverName();
    $pdo = $connection->getPdo();
    if ($driver === 'sqlite') {
        return kiv_sqlite_structure($pdo, $table);
    }
    if ($driver === 'mysql' || $driver === 'mariadb') {
        return kiv_mysql_structure($pdo, $table);
    }
    if ($driver === 'pgsql') {
        return kiv_pgsql_structure($pdo, $table);
    }
    $columns = array_map(function ($name) {
        return ['name' => $name, 'type' => null, 'nullable' => null, 'default' => null, 'auto' => false, 'comment' => null];
    }, $schema->getColumnListing($table));
    return ['columns' => $columns, 'indexes' => [], 'foreign' => []];
}

function kiv_sqlite_structure($pdo, $table)
{
    $q = $pdo->quote($table);
    $info = $pdo->query('pragma table_info(' . $q . ')')->fetchAll(PDO::FETCH_ASSOC);
    $keys = [];
    $columns = [];
    foreach ($info as $c) {
        if ($c['pk']) {
            $keys[(int) $c['pk']] = $c['name'];
        }
    }
    ksort($keys);
    foreach ($info as $c) {
        // An INTEGER PRIMARY KEY is the row id, which SQLite hands out itself.
        $auto = count($keys) === 1 && $c['pk'] && strtolower($c['type']) === 'integer';
        $columns[] = ['name' => $c['name'], 'type' => $c['type'], 'nullable' => !$c['notnull'] && !$c['pk'], 'default' => $c['dflt_value'], 'auto' => $auto, 'comment' => null];
    }
    $indexes = [];
    $primaryListed = false;
    foreach ($pdo->query('pragma index_list(' . $q . ')')->fetchAll(PDO::FETCH_ASSOC) as $i) {
        $cols = $pdo->query('pragma index_info(' . $pdo->quote($i['name']) . ')')->fetchAll(PDO::FETCH_ASSOC);
        usort($cols, function ($a, $b) {
            return $a['seqno'] <=> $b['seqno'];
        });
        $primary = ($i['origin'] ?? '') === 'pk';
        $primaryListed = $primaryListed || $primary;
        $indexes[] = ['name' => $primary ? 'primary' : $i['name'], 'columns' => array_column($cols, 'name'), 'primary' => $primary, 'unique' => (bool) $i['unique']];
    }
    if ($keys && !$primaryListed) {
        array_unshift($indexes, ['name' => 'primary', 'columns' => array_values($keys), 'primary' => true, 'unique' => true]);
    }
    $foreign = [];
    foreach ($pdo->query('pragma foreign_key_list(' . $q . ')')->fetchAll(PDO::FETCH_ASSOC) as $f) {
        $id = $f['id'];
        $foreign[$id] = $foreign[$id] ?? ['columns' => [], 'table' => $f['table'], 'references' => [], 'onDelete' => $f['on_delete'] !== 'NO ACTION' ? strtolower($f['on_delete']) : null];
        $foreign[$id]['columns'][] = $f['from'];
        $foreign[$id]['references'][] = $f['to'];
    }
    return ['columns' => $columns, 'indexes' => $indexes, 'foreign' => array_values($foreign)];
}

function kiv_mysql_structure($pdo, $table)
{
    $st = $pdo->prepare('select column_name as name, column_type as type, is_nullable as nullable, column_default as def, extra, column_comment as comment from information_schema.columns where table_schema = database() and table_name = ? order by ordinal_position');
    $st->execute([$table]);
    $columns = [];
    foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $c) {
        $c = array_change_key_case($c, CASE_LOWER);
        $columns[] = ['name' => $c['name'], 'type' => $c['type'], 'nullable' => $c['nullable'] === 'YES', 'default' => $c['def'], 'auto' => stripos((string) $c['extra'], 'auto_increment') !== false, 'comment' => $c['comment'] !== '' ? $c['comment'] : null];
    }
    $st = $pdo->prepare('select index_name as name, column_name as col, non_unique as nu from information_schema.statistics where table_schema = database() and table_name = ? order by index_name, seq_in_index');
    $st->execute([$table]);
    $indexes = [];
    foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $i) {
        $i = array_change_key_case($i, CASE_LOWER);
        $indexes[$i['name']] = $indexes[$i['name']] ?? ['name' => $i['name'] === 'PRIMARY' ? 'primary' : $i['name'], 'columns' => [], 'primary' => $i['name'] === 'PRIMARY', 'unique' => !$i['nu']];
        $indexes[$i['name']]['columns'][] = $i['col'];
    }
    $st = $pdo->prepare('select k.constraint_name as name, k.column_name as col, k.referenced_table_name as ref, k.referenced_column_name as refcol, r.delete_rule as del from information_schema.key_column_usage k join information_schema.referential_constraints r on r.constraint_schema = k.constraint_schema and r.constraint_name = k.constraint_name where k.table_schema = database() and k.table_name = ? order by k.constraint_name, k.ordinal_position');
    $st->execute([$table]);
    $foreign = [];
    foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $f) {
        $f = array_change_key_case($f, CASE_LOWER);
        $foreign[$f['name']] = $foreign[$f['name']] ?? ['columns' => [], 'table' => $f['ref'], 'references' => [], 'onDelete' => in_array($f['del'], ['NO ACTION', 'RESTRICT'], true) ? null : strtolower($f['del'])];
        $foreign[$f['name']]['columns'][] = $f['col'];
        $foreign[$f['name']]['references'][] = $f['refcol'];
    }
    return ['columns' => $columns, 'indexes' => array_values($indexes), 'foreign' => array_values($foreign)];
}

function kiv_pgsql_structure($pdo, $table)
{
    $st = $pdo->prepare("select a.attname as name, format_type(a.atttypid, a.atttypmod) as type, not a.attnotnull as nullable, pg_get_expr(d.adbin, d.adrelid) as def, a.attidentity <> '' or coalesce(pg_get_expr(d.adbin, d.adrelid), '') like 'nextval(%' as auto, col_description(c.oid, a.attnum) as comment from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_namespace s on s.oid = c.relnamespace left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum where c.relname = ? and s.nspname = any(current_schemas(false)) and a.attnum > 0 and not a.attisdropped order by a.attnum");
    $st->execute([$table]);
    $columns = [];
    foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $c) {
        $columns[] = ['name' => $c['name'], 'type' => $c['type'], 'nullable' => (bool) $c['nullable'], 'default' => $c['def'], 'auto' => (bool) $c['auto'], 'comment' => $c['comment']];
    }
    $st = $pdo->prepare("select i.relname as name, x.indisprimary as primary, x.indisunique as unique, array_to_string(array(select a.attname from unnest(x.indkey) with ordinality k(n, o) join pg_attribute a on a.attrelid = t.oid and a.attnum = k.n order by k.o), ',') as cols from pg_class t join pg_index x on x.indrelid = t.oid join pg_class i on i.oid = x.indexrelid join pg_namespace s on s.oid = t.relnamespace where t.relname = ? and s.nspname = any(current_schemas(false)) order by i.relname");
    $st->execute([$table]);
    $indexes = [];
    foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $i) {
        $indexes[] = ['name' => $i['name'], 'columns' => $i['cols'] === '' ? [] : explode(',', $i['cols']), 'primary' => (bool) $i['primary'], 'unique' => (bool) $i['unique']];
    }
    $st = $pdo->prepare("select c.conname as name, array_to_string(array(select a.attname from unnest(c.conkey) with ordinality k(n, o) join pg_attribute a on a.attrelid = c.conrelid and a.attnum = k.n order by k.o), ',') as cols, f.relname as ref, array_to_string(array(select a.attname from unnest(c.confkey) with ordinality k(n, o) join pg_attribute a on a.attrelid = c.confrelid and a.attnum = k.n order by k.o), ',') as refcols, c.confdeltype as del from pg_constraint c join pg_class t on t.oid = c.conrelid join pg_class f on f.oid = c.confrelid join pg_namespace s on s.oid = t.relnamespace where c.contype = 'f' and t.relname = ? and s.nspname = any(current_schemas(false)) order by c.conname");
    $st->execute([$table]);
    $rules = ['c' => 'cascade', 'n' => 'set null', 'd' => 'set default', 'r' => 'restrict'];
    $foreign = [];
    foreach ($st->fetchAll(PDO::FETCH_ASSOC) as $f) {
        $foreign[] = ['columns' => explode(',', $f['cols']), 'table' => $f['ref'], 'references' => explode(',', $f['refcols']), 'onDelete' => $rules[$f['del']] ?? null];
    }
    return ['columns' => $columns, 'indexes' => $indexes, 'foreign' => $foreign];
}

// --- Actions ---------------------------------------------------------------------------------

function kiv_info($app)
{
    $config = $app['config'];
    $name = $config->get('database.default');
    $db = ['ok' => false, 'driver' => (string) $config->get('database.connections.' . $name . '.driver', $name)];
    $database = (string) $config->get('database.connections.' . $name . '.database', '');
    $db['database'] = $db['driver'] === 'sqlite' ? kiv_rel($database) : $database;
    $host = $config->get('database.connections.' . $name . '.host');
    if (is_array($host)) {
        $host = reset($host);
    }
    if (is_string($host) && $host !== '') {
        $db['host'] = $host;
    }
    $extension = kiv_pdo_extension($db['driver']);
    if ($extension !== null) {
        $db['error'] = 'this PHP lacks the ' . $extension . ' extension';
        $db['missingExtension'] = $extension;
    } else {
        try {
            $connection = $app['db']->connection($name);
            $connection->select('select 1');
            $db['ok'] = true;
        } catch (Throwable $e) {
            $db['error'] = $e->getMessage();
        }
    }
    $compiled = kiv_config('view.compiled');
    $views = is_string($compiled) && is_dir($compiled) ? count(glob($compiled . '/*.php') ?: []) : 0;
    $row = function ($en, $pt, $value, $bad = false) {
        return ['label' => ['en' => $en, 'pt-BR' => $pt], 'value' => (string) $value, 'bad' => $bad];
    };
    $rows = [
        $row('URL', 'URL', $config->get('app.url')),
        $row('Time zone', 'Fuso horário', $config->get('app.timezone')),
        $row('Locale', 'Idioma', $config->get('app.locale') . ' (' . $config->get('app.fallback_locale') . ')'),
        $row('Log', 'Log', kiv_config('logging.default') ?? ''),
        $row('Files', 'Arquivos', $config->get('filesystems.default')),
        $row('Broadcast', 'Broadcast', kiv_config('broadcasting.default') ?? 'null'),
    ];
    if ($config->get('app.key') === null || $config->get('app.key') === '') {
        $rows[] = $row('Application key', 'Chave da aplicação', 'missing', true);
    }
    return [
        'laravel' => $app->version(),
        'php' => PHP_VERSION,
        'phpBinary' => PHP_BINARY,
        'user' => kiv_user(),
        'env' => $app->environment(),
        'debug' => (bool) $config->get('app.debug'),
        'db' => $db,
        'cache' => kiv_config('cache.default'),
        'queue' => kiv_config('queue.default'),
        'session' => kiv_config('session.driver'),
        'mail' => kiv_config('mail.default') ?? kiv_config('mail.driver'),
        'cached' => ['config' => $app->configurationIsCached(), 'routes' => $app->routesAreCached(), 'events' => method_exists($app, 'eventsAreCached') && $app->eventsAreCached(), 'views' => $views],
        'maintenance' => $app->isDownForMaintenance(),
        'storageLink' => file_exists($app->publicPath() . '/storage'),
        'rows' => $rows,
    ];
}

// Where a route's action is written.
function kiv_action_place($route)
{
    try {
        $uses = $route->getAction('uses');
        if ($uses instanceof Closure) {
            $f = new ReflectionFunction($uses);
        } elseif (is_string($uses) && strpos($uses, '@') !== false) {
            [$class, $method] = explode('@', $uses, 2);
            $f = new ReflectionMethod($class, $method);
        } elseif (is_string($uses) && class_exists($uses) && method_exists($uses, '__invoke')) {
            $f = new ReflectionMethod($uses, '__invoke');
        } else {
            return [];
        }
        return $f->getFileName() ? ['path' => kiv_rel($f->getFileName()), 'line' => $f->getStartLine()] : [];
    } catch (Throwable $e) {
        return [];
    }
}

function kiv_routes($app)
{
    $items = [];
    foreach ($app['router']->getRoutes() as $route) {
        $middleware = [];
        foreach ($route->gatherMiddleware() as $m) {
            $middleware[] = $m instanceof Closure ? 'Closure' : (string) $m;
        }
        $fields = ['method' => implode('|', $route->methods()), 'action' => ltrim($route->getActionName(), '\\')];
        if ($route->getName() !== null) {
            $fields['routeName'] = $route->getName();
        }
        if ($middleware) {
            $fields['middleware'] = array_values(array_unique($middleware));
        }
        if ($route->getDomain() !== null) {
            $fields['domain'] = $route->getDomain();
        }
        // What a view or redirect route serves, which its controller's name does not tell.
        $defaults = $route->defaults;
        if (isset($defaults['view']) && is_string($defaults['view'])) {
            $fields['view'] = $defaults['view'];
        }
        if (isset($defaults['destination']) && is_string($defaults['destination'])) {
            $fields['redirectsTo'] = $defaults['destination'];
            $fields['status'] = (string) ($defaults['status'] ?? 302);
        }
        $items[] = ['name' => $route->uri()] + kiv_action_place($route) + ['fields' => $fields];
    }
    usort($items, function ($a, $b) {
        return [$a['name'], $a['fields']['method']] <=> [$b['name'], $b['fields']['method']];
    });
    return ['items' => $items];
}

function kiv_migrations($app)
{
    $table = $app['config']->get('database.migrations');
    if (is_array($table)) {
        $table = $table['table'] ?? 'migrations';
    }
    $connection = kiv_connection($app);
    try {
        if (!kiv_has_table($connection, (string) $table)) {
            return ['ran' => new stdClass(), 'exists' => false];
        }
        $ran = [];
        foreach ($connection->table($table)->orderBy('batch')->get(['migration', 'batch']) as $row) {
            $ran[$row->migration] = (int) $row->batch;
        }
        return ['ran' => (object) $ran, 'exists' => true];
    } catch (Throwable $e) {
        kiv_db_error($e);
    }
}

function kiv_model_class($params)
{
    $class = trim((string) ($params['class'] ?? ''), '\\ ');
    $path = $params['path'] ?? null;
    $candidates = [];
    if (is_string($path) && $path !== '') {
        $file = $path[0] === '/' ? $path : getcwd() . '/' . $path;
        $text = is_file($file) ? (string) file_get_contents($file, false, null, 0, 1 << 20) : '';
        if (preg_match('/^\s*namespace\s+([^;\s]+)\s*;/m', $text, $ns) && preg_match('/\bclass\s+(\w+)/', $text, $cl)) {
            $candidates[] = $ns[1] . '\\' . $cl[1];
        }
    }
    if ($class !== '') {
        $candidates[] = $class;
        $candidates[] = 'App\\Models\\' . $class;
        $candidates[] = 'App\\' . $class;
    }
    foreach ($candidates as $candidate) {
        if (class_exists($candidate) && is_subclass_of($candidate, 'Illuminate\Database\Eloquent\Model')) {
            return $candidate;
        }
    }
    kiv_fail('noModel', $class);
}

// Laravel's relation builders and the class of the relation each makes.
const KIV_RELATIONS = ['hasOne' => 'HasOne', 'hasMany' => 'HasMany', 'belongsTo' => 'BelongsTo', 'belongsToMany' => 'BelongsToMany',
    'morphTo' => 'MorphTo', 'morphOne' => 'MorphOne', 'morphMany' => 'MorphMany', 'morphToMany' => 'MorphToMany',
    'morphedByMany' => 'MorphToMany', 'hasManyThrough' => 'HasManyThrough', 'hasOneThrough' => 'HasOneThrough'];

// Whether a file is the project's own code, not the framework's or a package's.
function kiv_own_file($file)
{
    $root = rtrim(str_replace('\\', '/', getcwd()), '/') . '/';
    $file = str_replace('\\', '/', (string) $file);
    return strncmp($file, $root, strlen($root)) === 0 && strncmp($file, $root . 'vendor/', strlen($root) + 7) !== 0;
}

// What a probe's relation builder says, instead of building the relation.
class KivRelationCall extends Exception
{
    public $type;
    public $related;

    public function __construct($type, $related)
    {
        parent::__construct($type);
        $this->type = $type;
        $this->related = $type !== 'MorphTo' && is_string($related) ? ltrim($related, '\\') : null;
    }
}

// An instance of the model's class, not constructed, whose relation builders throw what they were
// asked to build: a method run on it stops at its relation call, before the related model is made,
// a query built or a scope called on it. Null for a final or abstract class.
function kiv_probe($class)
{
    static $probes = [];
    if (!array_key_exists($class, $probes)) {
        $probes[$class] = null;
        $reflection = new ReflectionClass($class);
        foreach (array_keys(KIV_RELATIONS) as $builder) {
            if ($reflection->isFinal() || $reflection->isAbstract() || ($reflection->hasMethod($builder) && $reflection->getMethod($builder)->isFinal())) {
                return null;
            }
        }
        $name = 'KivProbe' . md5($class);
        $methods = '';
        foreach (KIV_RELATIONS as $builder => $type) {
            $methods .= 'public function ' . $builder . '(...$a) { throw new KivRelationCall(' . var_export($type, true) . ', $a[0] ?? null); } ';
        }
        eval('final class ' . $name . ' extends \\' . $class . ' { ' . $methods . '}');
        $probes[$class] = (new ReflectionClass($name))->newInstanceWithoutConstructor();
    }
    return $probes[$class];
}

// The relations the model declares: its own methods (not the framework's) that build one. A
// method whose body starts with `return $this->relation(...)`, its arguments computing nothing,
// runs on the probe up to that call. Of one that declares a relation return type and does more,
// nothing runs: the type is the declared one and the related class the first relation call's.
// Others that call a relation builder are listed without their detail.
function kiv_relations($class)
{
    $out = [];
    foreach ((new ReflectionClass($class))->getMethods(ReflectionMethod::IS_PUBLIC) as $method) {
        $file = $method->getFileName();
        if ($method->isStatic() || $method->getNumberOfRequiredParameters() > 0 || !$file || !kiv_own_file($file)) {
            continue;
        }
        $text = (string) file_get_contents($file, false, null, 0, 1 << 22);
        $code = implode("\n", array_slice(explode("\n", $text), $method->getStartLine() - 1, $method->getEndLine() - $method->getStartLine() + 1));
        $type = $method->getReturnType();
        $typed = $type instanceof ReflectionNamedType && is_subclass_of($type->getName(), 'Illuminate\Database\Eloquent\Relations\Relation');
        $call = kiv_relation_call($code, $method->getName());
        if (!$typed && $call === null) {
            continue;
        }
        $entry = ['name' => $method->getName(), 'type' => $typed ? kiv_basename($type->getName()) : null, 'related' => null];
        if ($call !== null && $call['first'] && ($probe = kiv_probe($class)) !== null) {
            try {
                $method->invoke($probe);
            } catch (KivRelationCall $found) {
                $entry['type'] = $found->type;
                $entry['related'] = $found->related;
            } catch (Throwable $e) {
                // listed without its detail
            }
        } elseif ($typed && $call !== null) {
            $entry['related'] = kiv_class_named($call['related'], $method->getDeclaringClass(), $text);
        }
        $out[] = $entry;
    }
    return $out;
}

// A class name as written in the file of `class` (its namespace and imports), or null.
function kiv_class_named($name, $class, $text)
{
    if ($name === null || $name === '') {
        return null;
    }
    if ($name[0] === '\\') {
        return ltrim($name, '\\');
    }
    if (in_array(strtolower($name), ['self', 'static'], true)) {
        return $class->getName();
    }
    $head = implode("\n", array_slice(explode("\n", $text), 0, max(0, $class->getStartLine() - 1)));
    $first = explode('\\', $name)[0];
    if (preg_match_all('/^\s*use\s+([\w\\\\]+)(?:\s+as\s+(\w+))?\s*;/mi', $head, $uses, PREG_SET_ORDER)) {
        foreach ($uses as $use) {
            if (strcasecmp(($use[2] ?? '') ?: kiv_basename($use[1]), $first) === 0) {
                return ltrim($use[1], '\\') . substr($name, strlen($first));
            }
        }
    }
    return ltrim($class->getNamespaceName() . '\\' . $name, '\\');
}

// The first relation builder call `$this->relation(...)` in the body of method `name` in `code`:
// whether the body starts with `return` and it, its arguments made of literals, names, class
// constants and arrays, and the class or string its first argument names. Null when it has none.
function kiv_relation_call($code, $name)
{
    $tokens = [];
    foreach (@token_get_all('<?php ' . $code) as $t) {
        if (is_array($t) && in_array($t[0], [T_WHITESPACE, T_COMMENT, T_DOC_COMMENT, T_OPEN_TAG], true)) {
            continue;
        }
        $tokens[] = $t;
    }
    $n = count($tokens);
    $id = function ($t) {
        return is_array($t) ? $t[0] : $t;
    };
    $text = function ($t) {
        return is_array($t) ? $t[1] : $t;
    };
    // The body: from the first "{" after "function name(" to its match.
    $i = 0;
    while ($i + 1 < $n && !($id($tokens[$i]) === T_FUNCTION && strcasecmp($text($tokens[$i + 1]), $name) === 0)) {
        $i++;
    }
    while ($i < $n && $tokens[$i] !== '{') {
        $i++;
    }
    $depth = 0;
    $body = [];
    for (; $i < $n; $i++) {
        $t = $tokens[$i];
        if ($t === '{' || $id($t) === T_CURLY_OPEN || $id($t) === T_DOLLAR_OPEN_CURLY_BRACES) {
            $depth++;
            if ($depth === 1) {
                continue;
            }
        } elseif ($t === '}') {
            $depth--;
            if ($depth === 0) {
                break;
            }
        }
        $body[] = $t;
    }
    if ($depth !== 0 || $i >= $n) {
        return null;
    }
    $m = count($body);
    $at = null;
    for ($k = 0; $k + 3 < $m && $at === null; $k++) {
        if ($id($body[$k]) === T_VARIABLE && $text($body[$k]) === '$this' && $id($body[$k + 1]) === T_OBJECT_OPERATOR
            && isset(KIV_RELATIONS[$text($body[$k + 2])]) && $body[$k + 3] === '(') {
            $at = $k;
        }
    }
    if ($at === null) {
        return null;
    }
    $quiet = [T_CONSTANT_ENCAPSED_STRING, T_LNUMBER, T_DNUMBER, T_STRING, T_NS_SEPARATOR, T_DOUBLE_COLON, T_CLASS,
        T_DOUBLE_ARROW, T_ARRAY, T_STATIC];
    foreach (['T_NAME_QUALIFIED', 'T_NAME_FULLY_QUALIFIED', 'T_NAME_RELATIVE'] as $constant) {
        if (defined($constant)) {
            $quiet[] = constant($constant);
        }
    }
    // "(" arguments ")": the first argument's tokens, and whether every one computes nothing.
    $first = [];
    $calm = true;
    $level = 0;
    $arguments = 0;
    for ($k = $at + 3; $k < $m; $k++) {
        $t = $body[$k];
        if ($t === '(' || $t === '[') {
            $level++;
            if ($level === 1) {
                continue;
            }
        } elseif ($t === ')' || $t === ']') {
            $level--;
            if ($level === 0) {
                break;
            }
        } elseif ($t === ',' && $level === 1) {
            $arguments++;
            continue;
        } elseif (!in_array($t, [',', '-', '.'], true) && (!in_array($id($t), $quiet, true) || ($k + 1 < $m && $body[$k + 1] === '(' && $id($t) !== T_ARRAY))) {
            $calm = false;
        }
        if ($arguments === 0) {
            $first[] = $t;
        }
    }
    $related = null;
    $f = count($first);
    if ($f === 1 && $id($first[0]) === T_CONSTANT_ENCAPSED_STRING) {
        $related = stripslashes(substr($text($first[0]), 1, -1));
    } elseif ($f >= 3 && $id($first[$f - 1]) === T_CLASS && $id($first[$f - 2]) === T_DOUBLE_COLON) {
        $related = implode('', array_map($text, array_slice($first, 0, $f - 2)));
    }
    $starts = $at === 1 && $id($body[0]) === T_RETURN && $k < $m && $calm;
    return ['first' => $starts, 'related' => $related];
}

// The traits the project's own classes of the model's line use; the framework's own are noise.
function kiv_traits($class)
{
    $out = [];
    for ($c = new ReflectionClass($class); $c; $c = $c->getParentClass()) {
        if (kiv_own_file($c->getFileName())) {
            foreach ($c->getTraitNames() as $trait) {
                $out[] = kiv_basename($trait);
            }
        }
    }
    return array_values(array_unique($out));
}

// The model as its class declares it, not constructed: its constructor and boot methods (booted()
// among them) are the application's code. The initialisers of the framework's and packages' traits
// run, since they set what the model declares (the cast of soft deletes, say).
function kiv_blank_model($class)
{
    $model = (new ReflectionClass($class))->newInstanceWithoutConstructor();
    foreach (class_uses_recursive($class) as $trait) {
        $initialise = 'initialize' . kiv_basename($trait);
        if (method_exists($model, $initialise) && !kiv_own_file((new ReflectionClass($trait))->getFileName())) {
            $method = new ReflectionMethod($model, $initialise);
            $method->setAccessible(true);
            $method->invoke($model);
        }
    }
    return $model;
}

function kiv_model($app, $params)
{
    $class = kiv_model_class($params);
    try {
        $model = kiv_blank_model($class);
        $connectionName = $model->getConnectionName() ?: $app['config']->get('database.default');
        $table = $model->getTable();
        $reflection = new ReflectionClass($model);
        $appends = $reflection->hasProperty('appends') ? $reflection->getProperty('appends') : null;
        if ($appends) {
            $appends->setAccessible(true);
        }
        $out = [
            'class' => $class,
            'table' => $table,
            'connection' => $connectionName,
            'primaryKey' => $model->getKeyName(),
            'rows' => null,
            'timestamps' => $model->usesTimestamps(),
            'relations' => kiv_relations($class),
            'casts' => (object) $model->getCasts(),
            'fillable' => array_values($model->getFillable()),
            'hidden' => array_values($model->getHidden()),
            'appends' => $appends ? array_values((array) $appends->getValue($model)) : [],
            'traits' => kiv_traits($class),
        ];
    } catch (Throwable $e) {
        kiv_fail_thrown('boot', $e);
    }
    try {
        $connection = kiv_connection($app, $connectionName);
        $out['rows'] = (int) $connection->table($table)->count();
        $out['exact'] = true;
        $out['schema'] = kiv_structure($connection, $table);
    } catch (Throwable $e) {
        $out['schemaError'] = $e->getMessage();
    }
    return $out;
}

function kiv_query($app, $params)
{
    $connection = kiv_connection($app);
    $driver = $connection->getDriverName();
    $pdo = $connection->getPdo();
    $offset = max(0, (int) ($params['offset'] ?? 0));
    $limit = min(KIV_MAX_ROWS, max(1, (int) ($params['limit'] ?? 100)));
    $bindings = [];
    $skip = $offset;
    if (isset($params['table'])) {
        $table = (string) $params['table'];
        if (!kiv_has_table($connection, $table)) {
            kiv_fail('no table ' . $table);
        }
        $from = new Illuminate\Database\Query\Expression($connection->getQueryGrammar()->wrap($table));
        $shown = 'select * from ' . $from->getValue();
        $builder = $connection->query()->from($from)->offset($offset)->limit($limit + 1);
        $run = $builder->toSql();
        $bindings = $builder->getBindings();
        $skip = 0;
    } else {
        $shown = $run = kiv_check_sql($params['sql'] ?? '');
    }
    $started = microtime(true);
    try {
        kiv_begin($pdo, $driver);
        $st = $pdo->prepare($run);
        $st->execute($bindings);
        $rows = [];
        while (count($rows) <= $limit && ($row = $st->fetch(PDO::FETCH_NUM)) !== false) {
            if ($skip > 0) {
                $skip--;
                continue;
            }
            $rows[] = array_map('kiv_cell', $row);
        }
        $columns = [];
        for ($i = 0; $i < $st->columnCount(); $i++) {
            $meta = $st->getColumnMeta($i) ?: [];
            $type = $meta['sqlite:decl_type'] ?? $meta['native_type'] ?? null;
            if ($type === 'null') {
                $type = null;
            }
            $columns[] = ['name' => (string) ($meta['name'] ?? $i)] + ($type ? ['type' => strtolower((string) $type)] : []);
        }
        $st->closeCursor();
    } catch (Throwable $e) {
        kiv_rollback($pdo);
        kiv_db_error($e);
    }
    kiv_rollback($pdo);
    $more = count($rows) > $limit;
    return ['columns' => $columns, 'rows' => array_slice($rows, 0, $limit), 'sql' => $shown, 'offset' => $offset, 'more' => $more, 'ms' => (int) round((microtime(true) - $started) * 1000)];
}

function kiv_columns($app, $params)
{
    $connection = kiv_connection($app);
    $table = (string) ($params['table'] ?? '');
    try {
        if (!kiv_has_table($connection, $table)) {
            kiv_fail('no table ' . $table);
        }
        return kiv_structure($connection, $table);
    } catch (Throwable $e) {
        kiv_db_error($e);
    }
}

function kiv_first_line($text, $max = 300)
{
    $line = trim(strtok((string) $text, "\n"));
    return mb_strlen($line) > $max ? mb_substr($line, 0, $max) . '…' : $line;
}

function kiv_queues($app)
{
    $default = kiv_config('queue.default');
    $settings = (array) kiv_config('queue.connections.' . $default, []);
    $out = ['default' => $default, 'driver' => $settings['driver'] ?? $default, 'pending' => null, 'failedCount' => 0, 'failed' => []];
    if (($settings['driver'] ?? '') === 'database') {
        try {
            $connection = kiv_connection($app, $settings['connection'] ?? null);
            $table = $settings['table'] ?? 'jobs';
            $pending = [];
            foreach ($connection->table($table)->selectRaw('queue, count(*) as n, min(created_at) as oldest')->groupBy('queue')->orderBy('queue')->get() as $row) {
                $pending[] = ['queue' => $row->queue, 'count' => (int) $row->n, 'oldest' => is_numeric($row->oldest) ? gmdate('Y-m-d H:i:s', (int) $row->oldest) : $row->oldest];
            }
            $out['pending'] = $pending;
        } catch (Throwable $e) {
            $out['pendingError'] = $e->getMessage();
        }
    }
    $failed = (array) kiv_config('queue.failed', []);
    $driver = $failed['driver'] ?? 'database';
    if ($driver !== 'database' && $driver !== 'database-uuids') {
        $out['failedError'] = 'failed jobs are kept by the ' . $driver . ' driver';
        return $out;
    }
    try {
        $connection = kiv_connection($app, $failed['database'] ?? null);
        $table = $failed['table'] ?? 'failed_jobs';
        if (!kiv_has_table($connection, $table)) {
            $out['failedError'] = 'no table ' . $table;
            return $out;
        }
        $out['failedCount'] = (int) $connection->table($table)->count();
        foreach ($connection->table($table)->orderByDesc('id')->limit(200)->get() as $row) {
            $payload = json_decode((string) $row->payload, true);
            $out['failed'][] = [
                'name' => is_array($payload) && isset($payload['displayName']) ? (string) $payload['displayName'] : '?',
                'fields' => [
                    'queue' => (string) $row->queue,
                    'failedAt' => (string) $row->failed_at,
                    'exception' => kiv_first_line($row->exception),
                    'id' => (string) ($row->uuid ?? $row->id),
                    'connection' => (string) $row->connection,
                ],
            ];
        }
    } catch (Throwable $e) {
        $out['failedError'] = $e->getMessage();
    }
    return $out;
}

// --- The question ----------------------------------------------------------------------------

$kiv_action = $argv[1] ?? '';
$kiv_params = json_decode((string) base64_decode($argv[2] ?? '', true), true);
if (!is_array($kiv_params)) {
    $kiv_params = [];
}
$kiv_app = kiv_boot();
try {
    switch ($kiv_action) {
        case 'info':
            kiv_answer(kiv_info($kiv_app));
        case 'routes':
            kiv_answer(kiv_routes($kiv_app));
        case 'migrations':
            kiv_answer(kiv_migrations($kiv_app));
        case 'model':
            kiv_answer(kiv_model($kiv_app, $kiv_params));
        case 'tables':
            $kiv_connection = kiv_connection($kiv_app);
            kiv_answer(['tables' => kiv_tables($kiv_connection), 'driver' => $kiv_connection->getDriverName(), 'database' => kiv_rel($kiv_connection->getDatabaseName())]);
        case 'query':
            kiv_answer(kiv_query($kiv_app, $kiv_params));
        case 'columns':
            kiv_answer(kiv_columns($kiv_app, $kiv_params));
        case 'queues':
            kiv_answer(kiv_queues($kiv_app));
        default:
            kiv_fail('unknown action ' . $kiv_action);
    }
} catch (Throwable $e) {
    kiv_fail_thrown($e->getMessage(), $e);
}
