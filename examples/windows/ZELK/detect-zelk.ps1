# Intune detection script for ZELK (a Win32 app's custom detection rule, or
# a remediation's detection script), run in the signed-in user's context:
# "installed" when zelk.exe is in place and the wallpaper is current:
# `zelk --verify` finds that the target holds what this moment allows (the
# override in force, or one of the pictures), copying nothing. Intune counts
# a detection as found only when the script exits 0 and writes to standard
# output; so it writes one line then, and nothing otherwise.
$ErrorActionPreference = 'Stop'
$zelk = Join-Path $env:LOCALAPPDATA 'Programs\ZELK\zelk.exe'
$config = 'ZELK\wallpaper.cfg'
if (-not (Test-Path -LiteralPath $zelk)) { exit 1 }
# The names in the configuration are relative to the profile folder, where
# the task runs ZELK.
Set-Location -LiteralPath $env:USERPROFILE
$report = & $zelk --verify $config 2>&1
if ($LASTEXITCODE -ne 0) {
    # For the log of a remediation, not for Intune's verdict.
    [Console]::Error.WriteLine(($report | Out-String))
    exit 1
}
Write-Output "ZELK: the targets of $config are current"
exit 0
