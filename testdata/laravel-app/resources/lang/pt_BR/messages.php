<?php

return [
    'welcome' => 'Bem-vindo à loja',
    'home' => 'Início',
    'posts' => 'Publicações',
];
