# Kiv Zova shell integration for zsh: reads the user's own .zshenv, then lets zsh go on
# reading the wrappers of this folder.
__kiv_dir=$ZDOTDIR
ZDOTDIR=${KIV_USER_ZDOTDIR:-$HOME}
[[ -r "$ZDOTDIR/.zshenv" ]] && . "$ZDOTDIR/.zshenv"
# A ZDOTDIR chosen by the user's .zshenv holds the later files.
KIV_USER_ZDOTDIR=$ZDOTDIR
ZDOTDIR=$__kiv_dir
