# Runs the product's registered uninstall command and waits for it. On Windows the uninstaller runs
# elevated; a declined elevation prompt ends the script with exit code 1223. On other systems the
# program runs under wine (found through the PATH). The exit code is the uninstaller's, or non-zero
# on this script's own failure.
# Runs on Windows PowerShell 5.1 and on PowerShell 7.
param([string]$UninstallString = '')

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

function Test-OnWindows {
    return [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
}

# A Windows path as a path of this machine: itself on Windows, inside the Wine prefix elsewhere.
function ConvertTo-HostPath([string]$Path) {
    if (Test-OnWindows) { return $Path }
    $m = [regex]::Match($Path, '^([A-Za-z]):[\\/](.*)$', 'Singleline')
    if (-not $m.Success) { return $null }
    $prefix = $env:WINEPREFIX
    if ([string]::IsNullOrEmpty($prefix)) { $prefix = Join-Path $HOME '.wine' }
    return $prefix + '/dosdevices/' + $m.Groups[1].Value.ToLowerInvariant() + ':/' + $m.Groups[2].Value.Replace('\', '/')
}

function Test-ProgramFile([string]$Path) {
    $hostPath = ConvertTo-HostPath ([Environment]::ExpandEnvironmentVariables($Path))
    return $null -ne $hostPath -and (Test-Path -LiteralPath $hostPath -PathType Leaf)
}

# Splits a command line the way the C runtime does (for handing arguments to wine one by one).
function Split-CommandLine([string]$Line) {
    $result = New-Object System.Collections.ArrayList
    $sb = New-Object System.Text.StringBuilder
    $inQuotes = $false
    $hasArg = $false
    $i = 0
    while ($i -lt $Line.Length) {
        $c = $Line[$i]
        if ($c -eq '\') {
            $n = 0
            while ($i -lt $Line.Length -and $Line[$i] -eq '\') { $n++; $i++ }
            if ($i -lt $Line.Length -and $Line[$i] -eq '"') {
                [void]$sb.Append('\' * [int][Math]::Floor($n / 2))
                if ($n % 2 -eq 1) { [void]$sb.Append('"'); $i++ }
            } else {
                [void]$sb.Append('\' * $n)
            }
            $hasArg = $true
            continue
        }
        if ($c -eq '"') {
            if ($inQuotes -and $i + 1 -lt $Line.Length -and $Line[$i + 1] -eq '"') {
                [void]$sb.Append('"'); $i += 2; continue
            }
            $inQuotes = -not $inQuotes; $hasArg = $true; $i++; continue
        }
        if (($c -eq ' ' -or $c -eq "`t") -and -not $inQuotes) {
            if ($hasArg) { [void]$result.Add($sb.ToString()); [void]$sb.Clear(); $hasArg = $false }
            $i++; continue
        }
        [void]$sb.Append($c); $hasArg = $true; $i++
    }
    if ($hasArg) { [void]$result.Add($sb.ToString()) }
    return ,$result
}

# Program and argument text of a registered uninstall command.
function Split-UninstallCommand([string]$Command) {
    $text = $Command.Trim()
    $program = $null
    $arguments = ''
    if ($text.StartsWith('"')) {
        $close = $text.IndexOf('"', 1)
        if ($close -lt 0) { throw "The uninstall command has an unmatched quote" }
        $program = $text.Substring(1, $close - 1)
        $arguments = $text.Substring($close + 1).Trim()
    } else {
        # An unquoted path with spaces: the shortest prefix ending in .exe that names a file.
        $m = [regex]::Matches($text, '\.exe(?=\s|$)', 'IgnoreCase')
        foreach ($hit in $m) {
            $candidate = $text.Substring(0, $hit.Index + 4)
            if (Test-ProgramFile $candidate) {
                $program = $candidate
                $arguments = $text.Substring($hit.Index + 4).Trim()
                break
            }
        }
        if ($null -eq $program) {
            $space = $text.IndexOfAny([char[]]@(' ', "`t"))
            if ($m.Count -gt 0) {
                $program = $text.Substring(0, $m[0].Index + 4)
                $arguments = $text.Substring($m[0].Index + 4).Trim()
            } elseif ($space -gt 0) {
                $program = $text.Substring(0, $space)
                $arguments = $text.Substring($space + 1).Trim()
            } else {
                $program = $text
            }
        }
    }
    $program = [Environment]::ExpandEnvironmentVariables($program)
    $leaf = ($program -split '[\\/]')[-1]
    if ($leaf -match '^msiexec(\.exe)?$') {
        # The job is to remove the product: an install request becomes a removal.
        $arguments = [regex]::Replace($arguments, '(^|\s)([/-])[Ii]\s*(?=\{)', '$1$2X')
    }
    return @($program, $arguments)
}

# True while a registration with this uninstall command is still there.
function Test-RegistrationPresent([string]$Command) {
    $roots = @('HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall',
        'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall')
    foreach ($root in $roots) {
        if (-not (Test-Path -LiteralPath $root)) { continue }
        foreach ($key in (Get-ChildItem -LiteralPath $root -ErrorAction SilentlyContinue)) {
            try {
                if ($key.GetValue('UninstallString') -eq $Command) { return $true }
            } catch { }
        }
    }
    return $false
}

try {
    if ([string]::IsNullOrWhiteSpace($UninstallString)) {
        [Console]::Error.WriteLine('uninstall-elevated: no uninstall command was given')
        exit 2
    }
    $parts = Split-UninstallCommand $UninstallString
    $program = $parts[0]
    $arguments = $parts[1]

    if (Test-OnWindows) {
        $start = @{ FilePath = $program; Verb = 'RunAs'; PassThru = $true }
        if ($arguments.Length -gt 0) { $start.ArgumentList = $arguments }
        try {
            $process = Start-Process @start
        } catch {
            $inner = $_.Exception
            while ($null -ne $inner) {
                if ($inner -is [System.ComponentModel.Win32Exception] -and $inner.NativeErrorCode -eq 1223) { exit 1223 }
                $inner = $inner.InnerException
            }
            throw
        }
        $process.WaitForExit()
        $code = $process.ExitCode
        # Uninstallers that hand their work to a temporary copy of themselves (_iu*.tmp) and exit at
        # once: wait until the registration is gone or no such copy runs, for 15 minutes at most.
        $deadline = (Get-Date).AddMinutes(15)
        while ((Get-Date) -lt $deadline) {
            $copies = @(Get-Process -Name '_iu*' -ErrorAction SilentlyContinue)
            if ($copies.Count -eq 0 -or -not (Test-RegistrationPresent $UninstallString)) { break }
            Start-Sleep -Seconds 1
        }
        exit $code
    }

    $wine = Get-Command -Name 'wine' -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
    if ($null -eq $wine) {
        [Console]::Error.WriteLine('uninstall-elevated: wine was not found')
        exit 127
    }
    $argv = @(Split-CommandLine $arguments)
    & $wine.Source $program @argv
    exit $LASTEXITCODE
} catch {
    [Console]::Error.WriteLine('uninstall-elevated: ' + $_.Exception.Message)
    exit 1
}
