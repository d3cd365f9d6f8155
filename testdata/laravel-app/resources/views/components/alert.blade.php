@props(['type' => 'info'])
<div class="alert alert-{{ $type }}">{{ $slot }}</div>
