<?php

namespace App\Mail;

use Illuminate\Bus\Queueable;
use Illuminate\Mail\Mailable;

class WelcomeMail extends Mailable
{
    use Queueable;

    public function build()
    {
        return $this->subject(__('messages.welcome'))->view('welcome');
    }
}
