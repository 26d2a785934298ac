# Finds the TOLVAN uninstall registration among the machine-wide registrations and prints it as one
# JSON object on one line; when there is none, it says so on a line of its own: "TOLVAN is not
# registered". The program takes no output at all for no answer (a PowerShell that ran nothing).
# Exit code 1 on an unexpected failure.
# Runs on Windows PowerShell 5.1 and on PowerShell 7; on other systems it reads the registry of the
# Wine prefix ($env:WINEPREFIX, else ~/.wine) from its system.reg. A folder without system.reg is no
# Wine prefix (a mistyped WINEPREFIX, a prefix never started): nothing can be said of what is
# installed there, so the script says so on standard error, "discover-tolvan: <prefix> is not a
# Wine prefix: it holds no system.reg", and ends with exit code 1 rather than answer "not
# registered".
# Standard output and standard error are UTF-8, whatever the console's code page.
#
# The program passes -UninstallString with an empty value, as it does to the uninstall script; this
# script has no use for it and leaves it in $args. A declared parameter would be bound, and binding
# costs PowerShell 7 about as much as a twentieth of its start.
#
# Every construct that PowerShell meets for the first time in a session is compiled on the spot
# (PowerShell 7 as a .NET tool carries no precompiled code), so the Wine path below keeps to few of
# them: hashtables rather than objects and functions, .NET calls rather than cmdlets and pipelines,
# and PowerShell's own -match, -replace and -split where a .NET call would be bound on first use.

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2
# UTF-8 on both streams before anything is written: on Windows PowerShell 5.1 the console's code
# page governs both when they are redirected, and a path in a message may hold any letter.
try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }

$UninstallKey = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
$Wow64Key = 'SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
$ValueNames = @('DisplayName', 'Publisher', 'UninstallString', 'QuietUninstallString', 'InstallLocation')

# The Wine layer shared by the scripts (assets/layer/wine-prefix.ps1); building the pack puts the
# file itself in place of the next line.
. ([System.IO.Path]::Combine($PSScriptRoot, '..', 'layer', 'wine-prefix.ps1'))

# A registration is one hashtable (whose keys, like registry value names, ignore letter case): its
# KeyPath, its KeyName, its View (0: 64-bit, 1: 32-bit) and the values of $ValueNames that it has.

# Windows: both registry views of HKLM, each value read on its own. A view without the uninstall
# key holds nothing; a view, key or value that is there but cannot be read (access denied, an I/O
# error) is noted in $Unreadable, and when no registration of the product is found among the rest,
# the script fails rather than answer "not installed".
function Get-WindowsRegistrations {
    $found = [System.Collections.ArrayList]::new()
    $views = @(
        @{ View = [Microsoft.Win32.RegistryView]::Registry64; Order = 0; Path = $UninstallKey },
        @{ View = [Microsoft.Win32.RegistryView]::Registry32; Order = 1; Path = $Wow64Key })
    foreach ($v in $views) {
        $where = 'HKLM\' + $v.Path
        try {
            $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, $v.View)
            $root = $base.OpenSubKey($UninstallKey)
            if ($null -eq $root) { continue }
            $names = $root.GetSubKeyNames()
        } catch {
            [void]$Unreadable.Add($where + ' (' + $_.Exception.Message + ')')
            continue
        }
        foreach ($name in $names) {
            try {
                $key = $root.OpenSubKey($name)
                if ($null -eq $key) { continue } # deleted meanwhile
                $reg = @{ KeyPath = $where + '\' + $name; KeyName = $name; View = $v.Order }
                foreach ($n in $ValueNames) {
                    $value = $key.GetValue($n)
                    if ($value -is [string]) { $reg[$n] = $value }
                }
                $key.Close()
                [void]$found.Add($reg)
            } catch {
                [void]$Unreadable.Add($where + '\' + $name + ' (' + $_.Exception.Message + ')')
            }
        }
        $root.Close()
    }
    return ,$found
}
$Unreadable = [System.Collections.ArrayList]::new()

# Other systems: the machine registry of the Wine prefix. Only the uninstall keys that can be the
# product's are parsed; the rest of the file (megabytes in a prefix with many programs) is passed
# over by ordinal searches, which .NET runs many times faster than a regular expression.
function Get-WineRegistrations {
    $found = [System.Collections.ArrayList]::new()
    $prefix = Get-WinePrefix
    $file = [System.IO.Path]::Combine($prefix, 'system.reg')
    # Wine writes system.reg when it makes a prefix: a folder without it holds no registry to
    # search, and "not registered" would read as "nothing to remove".
    if (-not [System.IO.File]::Exists($file)) { throw ($prefix + ' is not a Wine prefix: it holds no system.reg') }
    # Searched as Latin-1, one character a byte (the quickest decoding .NET has), so that places in
    # the text are places in the file; each uninstall key is then decoded on its own as UTF-8. This
    # path runs on PowerShell 7 only, whose .NET has Encoding.Latin1.
    $bytes = [System.IO.File]::ReadAllBytes($file)
    $text = [System.Text.Encoding]::Latin1.GetString($bytes)
    $ignoreCase = [System.StringComparison]::OrdinalIgnoreCase
    # Only an uninstall key whose display name is the product's can be its registration. The
    # search goes from one mention of the uninstall keys' path to the next; a mention on a key's own
    # line (the only lines that start with "[") is a key of either view, read further only when its
    # text names the product or keeps its display name as bytes (which text cannot be searched
    # for). A prefix that has lived holds tens of thousands of other keys, many with values kept as
    # bytes, and a few hundred uninstall keys.
    $starts = [System.Collections.ArrayList]::new()
    # The needle neither starts nor ends with a backslash, which are everywhere in this file: its
    # search takes a third of the time of one that does.
    $needle = 'CurrentVersion\\Uninstall'
    $hit = $text.IndexOf($needle, $ignoreCase)
    while ($hit -ge 0) {
        $start = $text.LastIndexOf("`n", $hit, [System.StringComparison]::Ordinal) + 1
        $end = $text.IndexOf("`n[", $hit, [System.StringComparison]::Ordinal)
        if ($end -lt 0) { $end = $text.Length }
        if ($text[$start] -ceq '[' -and
            ($text.IndexOf('tolvan', $start, $end - $start, $ignoreCase) -ge 0 -or
             $text.IndexOf('"DisplayName"=hex(', $start, $end - $start, $ignoreCase) -ge 0)) {
            [void]$starts.Add($start)
        }
        $hit = $text.IndexOf($needle, $end, $ignoreCase)
    }
    # Each key is read with PowerShell's own operators, which cost a new session less than .NET
    # calls do. The key's name, backslashes doubled as Wine writes them, ends at the last "]" of
    # its line; it is decoded before it is matched, since it escapes characters as string values do.
    foreach ($start in $starts) {
        $end = $text.IndexOf("`n[", $start, [System.StringComparison]::Ordinal)
        if ($end -lt 0) { $end = $text.Length }
        $key = [System.Text.Encoding]::UTF8.GetString($bytes, $start, $end - $start)
        # Key names ignore letter case: matched in lower case, the same in every language.
        if ($key.ToLowerInvariant() -cnotmatch '^\[(software\\\\(wow6432node\\\\)?microsoft\\\\windows\\\\currentversion\\\\uninstall\\\\.*)\]') { continue }
        $path = ConvertFrom-WineString $key.Substring(1, $Matches[1].Length)
        if ($path.ToLowerInvariant() -cnotmatch '^software\\(wow6432node\\)?microsoft\\windows\\currentversion\\uninstall\\([^\\]+)$') { continue }
        $wow = [int]($null -ne $Matches[1])
        $name = $path.Substring($path.Length - $Matches[2].Length)
        $current = @{ KeyPath = 'HKLM\' + @($UninstallKey, $Wow64Key)[$wow] + '\' + $name; KeyName = $name; View = $wow }
        [void]$found.Add($current)
        # The values by the names $ValueNames spells them.
        $values = Read-WineKeyValues $key
        foreach ($n in $ValueNames) {
            $value = $values[$n.ToLowerInvariant()]
            if ($null -ne $value) { $current[$n] = $value }
        }
    }
    return ,$found
}

# JSON text of a string, ASCII only: every character above 0x7E and every control character is
# written as a \uXXXX escape.
function ConvertTo-JsonText($Value) {
    if ($null -eq $Value) { return 'null' }
    $plain = $Value.Replace('\', '\\').Replace('"', '\"')
    if ($plain -cnotmatch '[^ -~]') { return '"' + $plain + '"' }
    $out = [System.Text.StringBuilder]::new('"')
    $done = 0
    foreach ($m in [regex]::Matches($plain, '[^ -~]')) {
        [void]$out.Append($plain, $done, $m.Index - $done)
        [void]$out.Append('\u').Append(([int]$plain[$m.Index]).ToString('x4'))
        $done = $m.Index + 1
    }
    return $out.Append($plain, $done, $plain.Length - $done).Append('"').ToString()
}

try {
    if (Test-OnWindows) { $all = Get-WindowsRegistrations } else { $all = Get-WineRegistrations }
    # Plain loops rather than pipelines: the first pipeline of a session costs more than the search.
    $candidates = [System.Collections.ArrayList]::new()
    foreach ($r in $all) {
        $n = $r['DisplayName']
        if ($null -ne $n -and (Test-TolvanName $n)) { [void]$candidates.Add($r) }
    }
    if ($candidates.Count -eq 0) {
        if ($Unreadable.Count -gt 0) {
            [Console]::Error.WriteLine('discover-tolvan: the registry cannot be read: ' + ($Unreadable -join '; '))
            exit 1
        }
        [Console]::Out.Write("TOLVAN is not registered`n")
        [Console]::Out.Flush()
        exit 0
    }
    if ($Unreadable.Count -gt 0) {
        [Console]::Error.WriteLine('discover-tolvan: passed over, as they cannot be read: ' + ($Unreadable -join '; '))
    }
    # A registration published by Quellmark first, then the 64-bit view first, else list order.
    $pool = [System.Collections.ArrayList]::new()
    # Compared ordinally, ignoring letter case: -eq compares by the invariant culture, whose first
    # use costs a new session tens of milliseconds.
    $ignoreCase = [System.StringComparison]::OrdinalIgnoreCase
    foreach ($r in $candidates) { if ([string]::Equals(([string]$r['Publisher']).Trim(), 'Quellmark', $ignoreCase)) { [void]$pool.Add($r) } }
    if ($pool.Count -eq 0) { $pool = $candidates }
    $best = $pool[0]
    foreach ($c in $pool) { if ($c.View -eq 0) { $best = $c; break } }
    $publisher = if ([string]::Equals(([string]$best['Publisher']).Trim(), 'Quellmark', $ignoreCase)) { 'true' } else { 'false' }
    $fields = @(
        ('"Name":' + (ConvertTo-JsonText $best['DisplayName'])),
        ('"Publisher":' + $publisher),
        ('"UninstallString":' + (ConvertTo-JsonText $best['UninstallString'])),
        ('"QuietUninstallString":' + (ConvertTo-JsonText $best['QuietUninstallString'])),
        ('"InstallLocation":' + (ConvertTo-JsonText $best['InstallLocation'])),
        ('"RegistryKey":' + (ConvertTo-JsonText $best.KeyPath)),
        ('"IdentifyingNumber":' + (ConvertTo-JsonText $best.KeyName)))
    [Console]::Out.Write('{' + ($fields -join ',') + '}' + "`n")
    [Console]::Out.Flush()
    exit 0
} catch {
    [Console]::Error.WriteLine('discover-tolvan: ' + $_.Exception.Message)
    exit 1
}
