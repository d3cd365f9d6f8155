@extends('layouts.app')

@section('title', __('messages.welcome'))

@section('content')
    <x-alert type="success">{{ __('messages.welcome') }}</x-alert>
    <p>{{ config('app.name') }}</p>
@endsection
