# Runs packed scripts, unchanged, many times inside this one PowerShell process: each case invokes
# the script file with & and the arguments the program passes, with WINEPREFIX set to the case's
# sandbox. The console streams the scripts write to directly are redirected per case; the exit
# code is the one `exit` leaves in $LASTEXITCODE, and an error that escapes the script counts as
# exit code 1, as it does for `pwsh -File`.
# Usage: pwsh -NoProfile -File script-harness.ps1 CASES.json RESULTS.json
param([string]$Cases, [string]$Results)

$ErrorActionPreference = 'Continue'
$all = Get-Content -Raw -LiteralPath $Cases | ConvertFrom-Json
$realOut = [Console]::Out
$realErr = [Console]::Error
$collected = New-Object System.Collections.ArrayList
foreach ($c in $all) {
    $env:WINEPREFIX = $c.prefix
    $out = New-Object System.IO.StringWriter
    $err = New-Object System.IO.StringWriter
    $streams = @()
    $threw = $null
    [Console]::SetOut($out)
    [Console]::SetError($err)
    $global:LASTEXITCODE = 0
    try {
        if ($c.kind -eq 'discover') {
            $streams = @(& $c.script -UninstallString '' *>&1)
        } else {
            $streams = @(& $c.script -Paths $c.text *>&1)
        }
    } catch {
        $threw = $_.Exception.Message
    } finally {
        [Console]::SetOut($realOut)
        [Console]::SetError($realErr)
    }
    $code = $global:LASTEXITCODE
    if ($null -ne $threw) { $code = 1 }
    # What a -File run prints on standard output besides the console writes: everything but errors.
    $pipeline = @($streams | Where-Object { $_ -isnot [System.Management.Automation.ErrorRecord] }) | Out-String
    # Every single-quoted constant anywhere in a -Paths text, by PowerShell's own parser: whatever
    # the text is, nothing that none of them names may go.
    $quoted = @()
    if ($c.kind -ne 'discover') {
        $tokens = $null
        $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($c.text, [ref]$tokens, [ref]$errors)
        $quoted = @($ast.FindAll({ param($n)
            $n -is [System.Management.Automation.Language.StringConstantExpressionAst] -and
            $n.StringConstantType -eq [System.Management.Automation.Language.StringConstantType]::SingleQuoted }, $true) |
            ForEach-Object { $_.Value })
    }
    [void]$collected.Add([ordered]@{
        id = $c.id; code = $code; stdout = $out.ToString() + $pipeline; stderr = $err.ToString(); threw = $threw
        quoted = $quoted })
}
$json = ConvertTo-Json -InputObject $collected.ToArray() -Depth 3 -Compress
[System.IO.File]::WriteAllText($Results, $json, (New-Object System.Text.UTF8Encoding $false))
