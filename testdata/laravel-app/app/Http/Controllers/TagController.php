<?php

namespace App\Http\Controllers;

// Registered through resource routes; route:list needs only the class.
class TagController extends Controller
{
}
