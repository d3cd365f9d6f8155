#!/bin/bash
# Makes a real Laravel application in DIR from Debian's packages (php-laravel-framework and
# php-sqlite3), for the tests of the Laravel analyzer: the sources of testdata/laravel-app,
# a vendor/autoload.php that loads Debian's framework where composer install would put its
# own, a composer.lock that the real composer writes for the framework's installed version
# (a path repository, packagist off), migrations run into database/database.sqlite, seeded
# rows, and queued mails of which one has failed. With --orders, also the shop's orders, for the
# tests of a model rename: a model found by its name by a policy (discovered, used through
# authorize and Gate::allows) and a factory (HasFactory), a subclass on a table of its own,
# and notes that store the model's class name as their morph type.
set -euo pipefail
dir=${1:?usage: laravel_app.sh DIR [--orders]}
orders=${2:-}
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
// Model factories make their values with Faker, a development package of the application.
if (is_file('/usr/share/php/Faker/autoload.php')) {
    require_once '/usr/share/php/Faker/autoload.php';
}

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

if [[ $orders == --orders ]]; then
  cat >app/Models/Order.php <<'PHP'
<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Factories\HasFactory;
use Illuminate\Database\Eloquent\Model;

class Order extends Model
{
    use HasFactory;

    protected $fillable = ['user_id', 'total'];

    public function owner()
    {
        return $this->belongsTo(User::class, 'user_id');
    }

    public function notes()
    {
        return $this->morphMany(Note::class, 'notable');
    }
}
PHP
  cat >app/Models/RushOrder.php <<'PHP'
<?php

namespace App\Models;

class RushOrder extends Order
{
}
PHP
  cat >app/Models/Note.php <<'PHP'
<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Model;

class Note extends Model
{
    protected $fillable = ['body'];

    public function notable()
    {
        return $this->morphTo();
    }
}
PHP
  mkdir -p app/Policies database/factories
  cat >app/Policies/OrderPolicy.php <<'PHP'
<?php

namespace App\Policies;

use App\Models\Order;
use App\Models\User;

class OrderPolicy
{
    public function view(User $user, Order $order)
    {
        return $user->id === $order->user_id;
    }
}
PHP
  cat >database/factories/OrderFactory.php <<'PHP'
<?php

namespace Database\Factories;

use Illuminate\Database\Eloquent\Factories\Factory;

class OrderFactory extends Factory
{
    public function definition()
    {
        return ['user_id' => 1, 'total' => 100];
    }
}
PHP
  cat >app/Http/Controllers/OrderController.php <<'PHP'
<?php

namespace App\Http\Controllers;

use App\Models\Order;

class OrderController extends Controller
{
    public function show(Order $order)
    {
        $this->authorize('view', $order);

        return $order;
    }
}
PHP
  printf '\nRoute::get(\x27/orders/{order}\x27, [App\\Http\\Controllers\\OrderController::class, \x27show\x27])->name(\x27orders.show\x27);\n' >>routes/web.php
  cat >database/migrations/2023_01_01_000000_create_orders_tables.php <<'PHP'
<?php

use Illuminate\Database\Migrations\Migration;
use Illuminate\Database\Schema\Blueprint;
use Illuminate\Support\Facades\Schema;

class CreateOrdersTables extends Migration
{
    public function up()
    {
        foreach (['orders', 'rush_orders'] as $name) {
            Schema::create($name, function (Blueprint $table) {
                $table->id();
                $table->foreignId('user_id');
                $table->integer('total');
                $table->timestamps();
            });
        }
        Schema::create('notes', function (Blueprint $table) {
            $table->id();
            $table->morphs('notable');
            $table->string('body');
            $table->timestamps();
        });
    }

    public function down()
    {
        Schema::dropIfExists('notes');
        Schema::dropIfExists('rush_orders');
        Schema::dropIfExists('orders');
    }
}
PHP
  cat >database/seeders/OrdersSeeder.php <<'PHP'
<?php

namespace Database\Seeders;

use Illuminate\Database\Seeder;
use Illuminate\Support\Facades\DB;

class OrdersSeeder extends Seeder
{
    public function run()
    {
        $now = '2024-05-02 12:00:00';
        DB::table('orders')->insert([
            ['user_id' => 1, 'total' => 120, 'created_at' => $now, 'updated_at' => $now],
            ['user_id' => 2, 'total' => 80, 'created_at' => $now, 'updated_at' => $now],
            ['user_id' => 1, 'total' => 45, 'created_at' => $now, 'updated_at' => $now],
        ]);
        DB::table('rush_orders')->insert(['user_id' => 2, 'total' => 300, 'created_at' => $now, 'updated_at' => $now]);
        DB::table('notes')->insert([
            ['notable_type' => 'App\Models\Order', 'notable_id' => 1, 'body' => 'Gift wrap', 'created_at' => $now, 'updated_at' => $now],
            ['notable_type' => 'App\Models\Order', 'notable_id' => 2, 'body' => 'Leave at the door', 'created_at' => $now, 'updated_at' => $now],
        ]);
    }
}
PHP
fi

: >database/database.sqlite
php artisan migrate --force -q
php artisan db:seed --force -q
[[ $orders != --orders ]] || php artisan db:seed --class='Database\Seeders\OrdersSeeder' --force -q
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
