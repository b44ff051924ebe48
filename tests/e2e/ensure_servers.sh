#!/usr/bin/env bash
# Installs the servers of the end-to-end tests when one is missing.
set -euo pipefail
missing=0
for program in openssl tinyproxy nginx; do command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin command -v "$program" >/dev/null || missing=1; done
command -v stunnel4 >/dev/null || command -v stunnel >/dev/null || missing=1
if [ "$missing" -eq 1 ]; then bash "$1"; fi
