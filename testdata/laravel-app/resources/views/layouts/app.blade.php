<!DOCTYPE html>
<html lang="{{ str_replace('_', '-', app()->getLocale()) }}">
<head>
    <meta charset="utf-8">
    <title>@yield('title', config('app.name'))</title>
</head>
<body>
    @include('components.nav')
    <main>@yield('content')</main>
    @stack('scripts')
</body>
</html>
