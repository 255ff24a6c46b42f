#!/bin/sh
# Calls the sample program twice.
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/bin/sample"
"$here/bin/sample"
