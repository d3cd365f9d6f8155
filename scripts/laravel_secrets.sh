#!/bin/bash
# Gives an application made by laravel_app.sh the secrets that the panel must never show: an
# APP_URL with a blank, "@" and a percent escape in its password, a redirect to a .env address
# whose password holds a blank, "#" and "/", keys named like STRIPE_SK, GITHUB_PAT and JWT, a
# literal redirect with a password, and a provider whose boot writes a secret while
# SHOP_BOOT_WRITES is true (so that, on the bridge's read-only database, the boot fails with the
# secret in its SQL bindings).
set -euo pipefail
dir=${1:?usage: laravel_secrets.sh DIR}
cd "$dir"
# Laravel itself refuses an APP_URL that PHP's parse_url does not read: no "#" or "/" there.
sed -i 's|^APP_URL=.*|APP_URL="https://staging:St4ging pa@ss%2Fw0rd@shop.test"|' .env
cat >>.env <<'ENV'
STRIPE_SK=sk_live_stripe_sk_never_shown
GITHUB_PAT=ghp_github_pat_never_shown
JWT=eyJhbGciOiJIUzI1NiJ9.jwt-never-shown.c2lnbmF0dXJl
LEGACY_SITE="https://legacy:L3gacy pa#ss/w3b@legacy.shop.test/start"
SHOP_BOOT_WRITES=false
ENV
cat >>routes/web.php <<'PHP'

Route::redirect('/legacy', env('LEGACY_SITE'));
Route::redirect('/old-shop', 'https://deploy:l1teral-pw-never-shown@old.shop.test/');
PHP
cat >app/Providers/AppServiceProvider.php <<'PHP'
<?php

namespace App\Providers;

use Illuminate\Support\Facades\DB;
use Illuminate\Support\ServiceProvider;

class AppServiceProvider extends ServiceProvider
{
    public function register()
    {
    }

    public function boot()
    {
        // Keeps the payment key where the shop's jobs read it.
        if (env('SHOP_BOOT_WRITES')) {
            DB::table('cache')->updateOrInsert(['key' => 'shop.stripe'], ['value' => env('STRIPE_SK'), 'expiration' => 0]);
        }
    }
}
PHP
