<?php
namespace App\View\Components;

class UserCard
{
}
