@extends('layouts.app')

@section('title', __('messages.posts'))

@section('content')
    @foreach ($posts as $post)
        <article><a href="{{ route('posts.show', $post) }}">{{ $post->title }}</a></article>
    @endforeach
@endsection

@push('scripts')
    <script>console.log('posts');</script>
@endpush
