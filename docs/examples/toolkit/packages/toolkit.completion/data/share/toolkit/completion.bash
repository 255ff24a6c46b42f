# bash completion of the toolkit's tools.
complete -W "--name" tk-greet
complete -W "--words" tk-count
