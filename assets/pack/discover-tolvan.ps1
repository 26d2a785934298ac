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

function Test-OnWindows {
    return [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
}

function New-Registration([string]$KeyPath, [string]$KeyName, [int]$View) {
    $values = @{}
    foreach ($n in $ValueNames) { $values[$n] = $null }
    return New-Object PSObject -Property @{ KeyPath = $KeyPath; KeyName = $KeyName; View = $View; Values = $values }
}

# Windows: both registry views of HKLM, each value read on its own so that one bad key hides nothing.
function Get-WindowsRegistrations {
    $found = New-Object System.Collections.ArrayList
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

# Reads one quoted string of Wine's registry format starting at $Text[$Start] = '"'.
# Returns the decoded text and the index after the closing quote.
function Read-WineString([string]$Text, [int]$Start) {
    $sb = New-Object System.Text.StringBuilder
    $i = $Start + 1
    while ($i -lt $Text.Length) {
        $c = $Text[$i]
        if ($c -eq '"') { return @($sb.ToString(), ($i + 1)) }
        if ($c -ne '\') { [void]$sb.Append($c); $i++; continue }
        $i++
        if ($i -ge $Text.Length) { break }
        $e = $Text[$i]
        switch -CaseSensitive ([string]$e) {
            'a' { [void]$sb.Append([char]7); $i++ }
            'b' { [void]$sb.Append([char]8); $i++ }
            'e' { [void]$sb.Append([char]27); $i++ }
            'f' { [void]$sb.Append([char]12); $i++ }
            'n' { [void]$sb.Append([char]10); $i++ }
            'r' { [void]$sb.Append([char]13); $i++ }
            't' { [void]$sb.Append([char]9); $i++ }
            'v' { [void]$sb.Append([char]11); $i++ }
            'x' {
                $i++
                $hex = ''
                while ($i -lt $Text.Length -and $hex.Length -lt 4 -and $Text[$i] -match '[0-9A-Fa-f]') {
                    $hex += $Text[$i]; $i++
                }
                if ($hex.Length -gt 0) { [void]$sb.Append([char][Convert]::ToInt32($hex, 16)) }
            }
            default {
                if ($e -match '[0-7]') {
                    $oct = ''
                    while ($i -lt $Text.Length -and $oct.Length -lt 3 -and $Text[$i] -match '[0-7]') {
                        $oct += $Text[$i]; $i++
                    }
                    [void]$sb.Append([char][Convert]::ToInt32($oct, 8))
                } else {
                    [void]$sb.Append($e); $i++
                }
            }
        }
    }
    throw "Unterminated string in the registry file"
}

# Other systems: the machine registry of the Wine prefix.
function Get-WineRegistrations {
    $found = New-Object System.Collections.ArrayList
    $prefix = $env:WINEPREFIX
    if ([string]::IsNullOrEmpty($prefix)) { $prefix = Join-Path $HOME '.wine' }
    $file = Join-Path $prefix 'system.reg'
    if (-not (Test-Path -LiteralPath $file -PathType Leaf)) { return ,$found }
    $lines = [System.IO.File]::ReadAllLines($file)
    $keyPattern = '^Software\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Uninstall\\([^\\]+)$'
    $current = $null
    foreach ($line in $lines) {
        try {
            if ($line.StartsWith('[')) {
                $current = $null
                $close = $line.LastIndexOf(']')
                if ($close -lt 1) { continue }
                # Key names escape backslashes (and other characters) like string values do.
                $keyName = (Read-WineString ('"' + $line.Substring(1, $close - 1).Replace('"', '\"') + '"') 0)[0]
                $m = [regex]::Match($keyName, $keyPattern, 'IgnoreCase')
                if (-not $m.Success) { continue }
                $wow = $m.Groups[1].Success
                $name = $m.Groups[2].Value
                $path = if ($wow) { $Wow64Key } else { $UninstallKey }
                $current = New-Registration ('HKLM\' + $path + '\' + $name) $name ([int]$wow)
                [void]$found.Add($current)
                continue
            }
            if ($null -eq $current -or -not $line.StartsWith('"')) { continue }
            $parsed = Read-WineString $line 0
            $valueName = $parsed[0]
            $rest = $line.Substring($parsed[1])
            if (-not $rest.StartsWith('=')) { continue }
            $rest = $rest.Substring(1)
            if ($rest.StartsWith('str(2):')) { $rest = $rest.Substring(7) }
            if (-not $rest.StartsWith('"')) { continue }
            foreach ($n in $ValueNames) {
                if ($n -eq $valueName) { $current.Values[$n] = (Read-WineString $rest 0)[0] }
            }
        } catch { }
    }
    return ,$found
}

# JSON text of a string, ASCII only: every character above 0x7E and every control character is
# written as a \uXXXX escape.
function ConvertTo-JsonText($Value) {
    if ($null -eq $Value) { return 'null' }
    $sb = New-Object System.Text.StringBuilder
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
    $candidates = @($all | Where-Object {
        $n = $_.Values['DisplayName']
        $null -ne $n -and [regex]::IsMatch($n.Trim(), $NamePattern, 'IgnoreCase')
    })
    if ($candidates.Count -eq 0) { exit 0 }
    # A registration published by Quellmark first, then the 64-bit view first, else list order.
    $pool = @($candidates | Where-Object { "$($_.Values['Publisher'])".Trim() -eq 'Quellmark' })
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
    try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }
    [Console]::Out.Write('{' + ($fields -join ',') + '}' + "`n")
    [Console]::Out.Flush()
    exit 0
} catch {
    [Console]::Error.WriteLine('discover-tolvan: ' + $_.Exception.Message)
    exit 1
}
