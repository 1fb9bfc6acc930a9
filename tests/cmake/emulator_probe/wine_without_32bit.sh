#!/bin/sh
# Wine without its 32-bit part, as it behaves when it falls back to 64-bit Wine: it
# answers --version, but no i686 program starts.
if [ "$1" = --version ]; then
  echo wine-8.0
  exit 0
fi
echo "Application could not be started, or no application associated with the specified file." >&2
exit 1
