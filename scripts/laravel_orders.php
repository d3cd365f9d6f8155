<?php

// What the orders of an application made by `laravel_app.sh DIR --orders` answer through the
// application's own code, as JSON: the rows, the subclass on its own table, the relations, the
// notes' stored morph type resolved, the policy through Gate::allows and the controller's
// authorize, and a model made by its factory. Usage: php laravel_orders.php DIR MODEL
chdir($argv[1]);
require 'vendor/autoload.php';
$app = require 'bootstrap/app.php';
$app->make(Illuminate\Contracts\Console\Kernel::class)->bootstrap();
$m = 'App\\Models\\'.$argv[2];
[$ana, $bruno] = [App\Models\User::find(1), App\Models\User::find(2)];
$out = ['rows' => $m::query()->orderBy('id')->get(['id', 'user_id', 'total'])->toArray()];
$out['rush'] = [App\Models\RushOrder::query()->get(['id', 'total'])->toArray(), App\Models\RushOrder::first()->owner->name];
$out['owner'] = $m::find(1)->owner->name;
$out['notes'] = $m::find(1)->notes()->pluck('body');
$out['notables'] = App\Models\Note::orderBy('id')->get()->map(fn ($n) => [get_class($n->notable) === $m, $n->notable->id]);
$gate = fn ($u, $id) => Illuminate\Support\Facades\Gate::forUser($u)->allows('view', $m::find($id));
$out['gate'] = [$gate($ana, 1), $gate($bruno, 1), $gate($bruno, 2)];
$made = $m::factory()->make();
$out['factory'] = [get_class($made) === $m, $made->total];
foreach ([$ana, $bruno] as $u) {
    Illuminate\Support\Facades\Auth::setUser($u);
    try {
        (new App\Http\Controllers\OrderController())->show($m::find(1));
        $out['authorize'][] = 'allowed';
    } catch (Illuminate\Auth\Access\AuthorizationException $e) {
        $out['authorize'][] = 'refused';
    }
}
echo json_encode($out);
