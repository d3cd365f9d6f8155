#!/bin/bash
# Makes a real Laravel application in DIR from Debian's packages (php-laravel-framework and
# php-sqlite3), for the tests of the Laravel analyzer: the sources of testdata/laravel-app,
# a vendor/autoload.php that loads Debian's framework where composer install would put its
# own, a composer.lock that the real composer writes for the framework's installed version
# (a path repository, packagist off), migrations run into database/database.sqlite, seeded
# rows, and queued mails of which one has failed.
set -euo pipefail
dir=${1:?usage: laravel_app.sh DIR}
src="$(cd "$(dirname "$0")/.." && pwd)/testdata/laravel-app"
framework=/usr/share/php/Illuminate/autoload.php
[[ -f $framework ]] || { echo "laravel_app.sh: php-laravel-framework is not installed" >&2; exit 2; }

mkdir -p "$dir"
cp -a "$src/." "$dir/"
cd "$dir"
mkdir -p bootstrap/cache database/factories storage/app/public storage/framework/cache/data \
  storage/framework/sessions storage/framework/views storage/logs vendor/composer

cat >vendor/autoload.php <<'PHP'
<?php

// Debian's packages stand in for what composer install would put here.
require_once '/usr/share/php/Illuminate/autoload.php';

spl_autoload_register(function ($class) {
    $roots = ['App\\' => 'app/', 'Database\\Factories\\' => 'database/factories/', 'Database\\Seeders\\' => 'database/seeders/'];
    foreach ($roots as $prefix => $folder) {
        if (strncmp($class, $prefix, strlen($prefix)) === 0) {
            $file = dirname(__DIR__).'/'.$folder.str_replace('\\', '/', substr($class, strlen($prefix))).'.php';
            if (is_file($file)) {
                require $file;
            }
            return;
        }
    }
});
PHP

# The lock file: composer resolves the framework at the version Debian installed.
version=$(php -r 'require "/usr/share/php/Illuminate/autoload.php"; echo Illuminate\Foundation\Application::VERSION;')
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/framework" "$scratch/app"
printf '{"name":"laravel/framework","version":"%s","type":"library","license":"MIT"}\n' "$version" >"$scratch/framework/composer.json"
php -r '$c = json_decode(file_get_contents($argv[1]), true);
  $c["repositories"] = [["packagist.org" => false], ["type" => "path", "url" => $argv[2], "options" => ["symlink" => false]]];
  $c["config"] = ["platform-check" => false];
  file_put_contents($argv[3], json_encode($c, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES));' \
  composer.json "$scratch/framework" "$scratch/app/composer.json"
(cd "$scratch/app" && HOME="$scratch" COMPOSER_HOME="$scratch/composer" COMPOSER_CACHE_DIR="$scratch/cache" \
  composer update --no-install --no-interaction --no-plugins --no-scripts --ignore-platform-reqs -q)
cp "$scratch/app/composer.lock" composer.lock

: >database/database.sqlite
php artisan migrate --force -q
php artisan db:seed --force -q
# Two welcome mails wait on the "mail" queue; the worker takes one, which fails.
php artisan shop:welcome --queue=mail -q
php artisan queue:work --once --queue=mail --tries=1 -q >/dev/null 2>&1 || true

# A migration written after the last migrate: it stays pending.
cat >database/migrations/2024_06_01_000000_create_tags_table.php <<'PHP'
<?php

use Illuminate\Database\Migrations\Migration;
use Illuminate\Database\Schema\Blueprint;
use Illuminate\Support\Facades\Schema;

class CreateTagsTable extends Migration
{
    public function up()
    {
        Schema::create('tags', function (Blueprint $table) {
            $table->id();
            $table->string('name')->unique();
        });
    }

    public function down()
    {
        Schema::dropIfExists('tags');
    }
}
PHP
