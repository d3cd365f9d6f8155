<?php

namespace Database\Seeders;

use Illuminate\Database\Seeder;
use Illuminate\Support\Facades\DB;

class DatabaseSeeder extends Seeder
{
    public function run()
    {
        $now = '2024-05-01 12:00:00';
        DB::table('users')->insert([
            ['name' => 'Ana', 'email' => 'ana@example.test', 'password' => 'hash-not-a-secret', 'is_admin' => true, 'created_at' => $now, 'updated_at' => $now],
            ['name' => 'Bruno', 'email' => 'bruno@example.test', 'password' => 'hash-not-a-secret', 'is_admin' => false, 'created_at' => $now, 'updated_at' => $now],
        ]);
        for ($i = 1; $i <= 150; $i++) {
            DB::table('posts')->insert([
                'user_id' => $i % 3 ? 1 : 2,
                'title' => "Post $i",
                'body' => "The body of post $i",
                'published_at' => $i % 5 ? $now : null,
                'created_at' => $now,
                'updated_at' => $now,
            ]);
        }
    }
}
