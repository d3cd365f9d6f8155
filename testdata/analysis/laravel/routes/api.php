<?php

Route::get('/status', [StatusController::class, 'show'])->name('status');
