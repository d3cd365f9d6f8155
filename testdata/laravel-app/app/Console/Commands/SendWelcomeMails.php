<?php

namespace App\Console\Commands;

use App\Jobs\SendWelcomeMail;
use App\Models\User;
use Illuminate\Console\Command;

class SendWelcomeMails extends Command
{
    protected $signature = 'shop:welcome {--queue=default : The queue the mails wait on}';

    protected $description = 'Queue a welcome mail for every user';

    public function handle()
    {
        foreach (User::all() as $user) {
            SendWelcomeMail::dispatch($user->id)->onQueue($this->option('queue'));
        }

        return 0;
    }
}
