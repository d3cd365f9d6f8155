<nav><a href="{{ route('home') }}">{{ __('messages.home') }}</a> · <a href="{{ route('posts.index') }}">{{ __('messages.posts') }}</a></nav>
