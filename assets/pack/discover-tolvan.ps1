# Finds the TOLVAN uninstall registration among the machine-wide registrations and prints it as one
# JSON object on one line. Prints nothing when there is none. Exit code 1 on an unexpected failure.
# Runs on Windows PowerShell 5.1 and on PowerShell 7; on other systems it reads the registry of the
# Wine prefix ($env:WINEPREFIX, else ~/.wine) from its system.reg.
param([string]$UninstallString = '')

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

$UninstallKey = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
$Wow64Key = 'SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
$NamePattern = '^TOLVAN( (version )?v?[0-9][0-9A-Za-z.\-]*)?$'
$ValueNames = @('DisplayName', 'Publisher', 'UninstallString', 'QuietUninstallString', 'InstallLocation')

# The Wine layer shared by the scripts (assets/scripts/wine-prefix.ps1); building the pack puts the
# file itself in place of the next line.
. ([System.IO.Path]::Combine($PSScriptRoot, '..', 'scripts', 'wine-prefix.ps1'))

function New-Registration([string]$KeyPath, [string]$KeyName, [int]$View) {
    $values = @{}
    foreach ($n in $ValueNames) { $values[$n] = $null }
    return [pscustomobject]@{ KeyPath = $KeyPath; KeyName = $KeyName; View = $View; Values = $values }
}

# Windows: both registry views of HKLM, each value read on its own so that one bad key hides nothing.
function Get-WindowsRegistrations {
    $found = [System.Collections.ArrayList]::new()
    $views = @(
        @{ View = [Microsoft.Win32.RegistryView]::Registry64; Order = 0; Path = $UninstallKey },
        @{ View = [Microsoft.Win32.RegistryView]::Registry32; Order = 1; Path = $Wow64Key })
    foreach ($v in $views) {
        try {
            $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, $v.View)
            $root = $base.OpenSubKey($UninstallKey)
        } catch { continue }
        if ($null -eq $root) { continue }
        foreach ($name in $root.GetSubKeyNames()) {
            try {
                $key = $root.OpenSubKey($name)
                if ($null -eq $key) { continue }
                $reg = New-Registration ('HKLM\' + $v.Path + '\' + $name) $name $v.Order
                foreach ($n in $ValueNames) {
                    try {
                        $value = $key.GetValue($n)
                        if ($value -is [string]) { $reg.Values[$n] = $value }
                    } catch { }
                }
                $key.Close()
                [void]$found.Add($reg)
            } catch { }
        }
        $root.Close()
    }
    return ,$found
}

# The text of a string value stored as bytes (hex(1), hex(2): UTF-16LE, the final NUL optional).
function ConvertFrom-WineHex([string]$Bytes) {
    $parts = [System.Collections.Generic.List[string]]::new()
    foreach ($p in $Bytes.Split(',')) { $p = $p.Trim(); if ($p -ne '') { $parts.Add($p) } }
    $data = [byte[]]::new($parts.Count)
    for ($i = 0; $i -lt $parts.Count; $i++) { $data[$i] = [Convert]::ToByte($parts[$i], 16) }
    $text = [System.Text.Encoding]::Unicode.GetString($data, 0, $data.Length - ($data.Length % 2))
    $nul = $text.IndexOf([char]0)
    if ($nul -ge 0) { $text = $text.Substring(0, $nul) }
    return $text
}

$QuotedPattern = '^"((?:[^"\\]|\\[\s\S])*)"'

# Other systems: the machine registry of the Wine prefix. Only the uninstall keys that can be the
# product's are parsed; the rest of the file (megabytes in a prefix with many programs) is passed
# over by ordinal searches, which .NET runs many times faster than a regular expression.
function Get-WineRegistrations {
    $found = [System.Collections.ArrayList]::new()
    $file = [System.IO.Path]::Combine((Get-WinePrefix), 'system.reg')
    if (-not [System.IO.File]::Exists($file)) { return ,$found }
    # Searched as Latin-1, one character a byte (the quickest decoding .NET has), so that places in
    # the text are places in the file; each uninstall key is then decoded on its own as UTF-8.
    $bytes = [System.IO.File]::ReadAllBytes($file)
    $text = [System.Text.Encoding]::GetEncoding(28591).GetString($bytes)
    $keyPattern = '^Software\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Uninstall\\([^\\]+)$'
    $ignoreCase = [System.StringComparison]::OrdinalIgnoreCase
    # Only a key that names the product can be its registration: the search finds every mention
    # of the name (and every string stored as bytes, which text cannot be searched for) and goes
    # back to the start of the key that holds it.
    $starts = [System.Collections.Generic.SortedSet[int]]::new()
    foreach ($needle in @('tolvan', '=hex(1):', '=hex(2):')) {
        $hit = $text.IndexOf($needle, $ignoreCase)
        while ($hit -ge 0) {
            $start = $text.LastIndexOf("`n[", $hit, [System.StringComparison]::Ordinal)
            if ($start -ge 0) { [void]$starts.Add($start + 1) }
            $hit = $text.IndexOf($needle, $hit + $needle.Length, $ignoreCase)
        }
    }
    # Key names as Wine writes them, backslashes doubled.
    $headers = @('[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\',
        '[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\')
    foreach ($start in $starts) {
        if ([string]::Compare($text, $start, $headers[0], 0, $headers[0].Length, $ignoreCase) -ne 0 -and
            [string]::Compare($text, $start, $headers[1], 0, $headers[1].Length, $ignoreCase) -ne 0) { continue }
        $end = $text.IndexOf("`n[", $start, [System.StringComparison]::Ordinal)
        if ($end -lt 0) { $end = $text.Length }
        $lines = [System.Text.Encoding]::UTF8.GetString($bytes, $start, $end - $start).Split("`n")
        $current = $null
        try {
            $line = $lines[0].TrimEnd("`r")
            $close = $line.LastIndexOf(']')
            if ($close -lt 1) { continue }
            # Key names escape backslashes (and other characters) like string values do.
            $keyName = ConvertFrom-WineString $line.Substring(1, $close - 1)
            $m = [regex]::Match($keyName, $keyPattern, 'IgnoreCase')
            if (-not $m.Success) { continue }
            $wow = $m.Groups[1].Success
            $name = $m.Groups[2].Value
            $path = if ($wow) { $Wow64Key } else { $UninstallKey }
            $current = New-Registration ('HKLM\' + $path + '\' + $name) $name ([int]$wow)
            [void]$found.Add($current)
        } catch { continue }
        $i = 1
        while ($i -lt $lines.Count) {
            $line = $lines[$i].TrimEnd("`r")
            $i++
            # Long hex values go on over lines that end with a backslash.
            while ($line.EndsWith('\') -and $i -lt $lines.Count -and $line -match '=hex') {
                $line = $line.Substring(0, $line.Length - 1) + $lines[$i].TrimEnd("`r").TrimStart()
                $i++
            }
            try {
                $m = [regex]::Match($line, $QuotedPattern)
                if (-not $m.Success) { continue }
                $valueName = ConvertFrom-WineString $m.Groups[1].Value
                $rest = $line.Substring($m.Length)
                if (-not $rest.StartsWith('=')) { continue }
                $rest = $rest.Substring(1)
                $value = $null
                if ($rest -match '^hex\([12]\):([0-9A-Fa-f, ]*)$') {
                    $value = ConvertFrom-WineHex $Matches[1]
                } else {
                    if ($rest.StartsWith('str(2):')) { $rest = $rest.Substring(7) }
                    $v = [regex]::Match($rest, $QuotedPattern)
                    if (-not $v.Success) { continue }
                    $value = ConvertFrom-WineString $v.Groups[1].Value
                }
                foreach ($n in $ValueNames) {
                    if ($n -eq $valueName) { $current.Values[$n] = $value }
                }
            } catch { }
        }
    }
    return ,$found
}

# JSON text of a string, ASCII only: every character above 0x7E and every control character is
# written as a \uXXXX escape.
function ConvertTo-JsonText($Value) {
    if ($null -eq $Value) { return 'null' }
    $sb = [System.Text.StringBuilder]::new()
    [void]$sb.Append('"')
    foreach ($c in $Value.ToCharArray()) {
        $code = [int]$c
        if ($c -eq '"') { [void]$sb.Append('\"') }
        elseif ($c -eq '\') { [void]$sb.Append('\\') }
        elseif ($code -lt 0x20 -or $code -gt 0x7E) { [void]$sb.Append('\u' + $code.ToString('x4')) }
        else { [void]$sb.Append($c) }
    }
    [void]$sb.Append('"')
    return $sb.ToString()
}

try {
    if (Test-OnWindows) { $all = Get-WindowsRegistrations } else { $all = Get-WineRegistrations }
    # Plain loops rather than pipelines: the first pipeline of a session costs more than the search.
    $candidates = [System.Collections.ArrayList]::new()
    foreach ($r in $all) {
        $n = $r.Values['DisplayName']
        if ($null -ne $n -and [regex]::IsMatch($n.Trim(), $NamePattern, 'IgnoreCase')) { [void]$candidates.Add($r) }
    }
    if ($candidates.Count -eq 0) { exit 0 }
    # A registration published by Quellmark first, then the 64-bit view first, else list order.
    $pool = [System.Collections.ArrayList]::new()
    foreach ($r in $candidates) { if ("$($r.Values['Publisher'])".Trim() -eq 'Quellmark') { [void]$pool.Add($r) } }
    if ($pool.Count -eq 0) { $pool = $candidates }
    $best = $pool[0]
    foreach ($c in $pool) { if ($c.View -eq 0) { $best = $c; break } }
    $publisher = if ("$($best.Values['Publisher'])".Trim() -eq 'Quellmark') { 'true' } else { 'false' }
    $fields = @(
        ('"Name":' + (ConvertTo-JsonText $best.Values['DisplayName'])),
        ('"Publisher":' + $publisher),
        ('"UninstallString":' + (ConvertTo-JsonText $best.Values['UninstallString'])),
        ('"QuietUninstallString":' + (ConvertTo-JsonText $best.Values['QuietUninstallString'])),
        ('"InstallLocation":' + (ConvertTo-JsonText $best.Values['InstallLocation'])),
        ('"RegistryKey":' + (ConvertTo-JsonText $best.KeyPath)),
        ('"IdentifyingNumber":' + (ConvertTo-JsonText $best.KeyName)))
    try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }
    [Console]::Out.Write('{' + ($fields -join ',') + '}' + "`n")
    [Console]::Out.Flush()
    exit 0
} catch {
    [Console]::Error.WriteLine('discover-tolvan: ' + $_.Exception.Message)
    exit 1
}
