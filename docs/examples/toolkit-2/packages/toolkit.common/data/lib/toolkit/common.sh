# What the tools share: their version and their way of saying it.
toolkit_version=2.0.0
toolkit_say() { printf '%s %s: %s\n' "${0##*/}" "$toolkit_version" "$*"; }
