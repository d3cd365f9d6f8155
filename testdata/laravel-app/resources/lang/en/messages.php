<?php

return [
    'welcome' => 'Welcome to the shop',
    'home' => 'Home',
    'posts' => 'Posts',
    'by' => 'By :name',
];
