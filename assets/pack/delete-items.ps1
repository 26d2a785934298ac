# Deletes the listed folders and files. -Paths is one text: a PowerShell array expression of
# single-quoted paths, such as @('C:\a','C:\b''s'). It is read with PowerShell's parser and never
# evaluated; anything but single-quoted string constants deletes nothing and exits with code 2.
# Links (symbolic links, junctions) are removed as links: nothing outside a listed path is touched.
# Exit code 0 when nothing listed remains, 1 otherwise.
# Runs on Windows PowerShell 5.1 and on PowerShell 7; on other systems each path is mapped into
# the Wine prefix ($env:WINEPREFIX, else ~/.wine).
param([string]$Paths = '')

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

function Test-OnWindows {
    return [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
}

function Stop-Refused([string]$Why) {
    [Console]::Error.WriteLine('delete-items: refused: ' + $Why)
    exit 2
}

# The single-quoted constants of an array expression, or a refusal.
function Read-PathList([string]$Text) {
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    if ($errors.Count -gt 0) { Stop-Refused ('the list does not parse: ' + $errors[0].Message) }
    if ($null -ne $ast.ParamBlock -or $null -ne $ast.BeginBlock -or $null -ne $ast.ProcessBlock -or
        $null -ne $ast.DynamicParamBlock) { Stop-Refused 'the list holds more than one expression' }
    foreach ($extra in @('CleanBlock')) {
        $p = $ast.PSObject.Properties[$extra]
        if ($null -ne $p -and $null -ne $p.Value) { Stop-Refused 'the list holds more than one expression' }
    }
    $end = $ast.EndBlock
    if ($null -eq $end -or $end.Statements.Count -ne 1 -or ($null -ne $end.Traps -and $end.Traps.Count -gt 0)) {
        Stop-Refused 'the list must be exactly one array expression'
    }
    $expr = Get-OnlyExpression $end.Statements[0]
    if ($expr -isnot [System.Management.Automation.Language.ArrayExpressionAst]) {
        Stop-Refused 'the list is not an array expression'
    }
    $inner = $expr.SubExpression
    if (($null -ne $inner.Traps -and $inner.Traps.Count -gt 0) -or $inner.Statements.Count -gt 1) {
        Stop-Refused 'the array holds more than one statement'
    }
    $result = New-Object System.Collections.ArrayList
    if ($inner.Statements.Count -eq 0) { return ,$result }
    $content = Get-OnlyExpression $inner.Statements[0]
    $elements = @()
    if ($content -is [System.Management.Automation.Language.ArrayLiteralAst]) {
        $elements = @($content.Elements)
    } else {
        $elements = @($content)
    }
    foreach ($e in $elements) {
        if ($e -isnot [System.Management.Automation.Language.StringConstantExpressionAst] -or
            $e.StringConstantType -ne [System.Management.Automation.Language.StringConstantType]::SingleQuoted) {
            Stop-Refused ('not a single-quoted string: ' + $e.Extent.Text)
        }
        [void]$result.Add($e.Value)
    }
    return ,$result
}

function Get-OnlyExpression($Statement) {
    if ($Statement -isnot [System.Management.Automation.Language.PipelineAst] -or
        $Statement.PipelineElements.Count -ne 1) { Stop-Refused 'not a plain expression' }
    $element = $Statement.PipelineElements[0]
    if ($element -isnot [System.Management.Automation.Language.CommandExpressionAst] -or
        $element.Redirections.Count -gt 0) { Stop-Refused 'not a plain expression' }
    return $element.Expression
}

# A Windows path as a path of this machine.
function ConvertTo-HostPath([string]$Path) {
    if (Test-OnWindows) {
        # The extended form lifts the 260-character limit of Windows PowerShell 5.1.
        if ($Path.StartsWith('\\?\')) { return $Path }
        if ($Path -match '^[A-Za-z]:\\') { return '\\?\' + $Path }
        if ($Path.StartsWith('\\')) { return '\\?\UNC\' + $Path.Substring(2) }
        return $Path
    }
    $m = [regex]::Match($Path, '^([A-Za-z]):[\\/](.*)$', 'Singleline')
    if (-not $m.Success) { return $null }
    $prefix = $env:WINEPREFIX
    if ([string]::IsNullOrEmpty($prefix)) { $prefix = Join-Path $HOME '.wine' }
    return $prefix + '/dosdevices/' + $m.Groups[1].Value.ToLowerInvariant() + ':/' + $m.Groups[2].Value.Replace('\', '/')
}

# The entry's own attributes (a link's, not its target's); $null when nothing is there.
function Get-EntryAttributes([string]$Path) {
    try {
        return [System.IO.File]::GetAttributes($Path)
    } catch [System.IO.FileNotFoundException], [System.IO.DirectoryNotFoundException] {
        return $null
    }
}

$script:Failures = 0

# Deletes one entry without ever following a link out of it.
function Remove-Entry([string]$Path) {
    $attributes = Get-EntryAttributes $Path
    if ($null -eq $attributes) { return }
    $isLink = ($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0
    $isDirectory = ($attributes -band [System.IO.FileAttributes]::Directory) -ne 0
    if (($attributes -band [System.IO.FileAttributes]::ReadOnly) -ne 0) {
        [System.IO.File]::SetAttributes($Path, $attributes -band (-bnot [System.IO.FileAttributes]::ReadOnly))
    }
    if ($isLink) {
        if ($isDirectory -and (Test-OnWindows)) {
            [System.IO.Directory]::Delete($Path, $false) # removes a junction or directory link itself
        } else {
            [System.IO.File]::Delete($Path) # unlink: the target stays
        }
        return
    }
    if ($isDirectory) {
        foreach ($child in @([System.IO.Directory]::GetFileSystemEntries($Path))) {
            try {
                Remove-Entry $child
            } catch {
                $script:Failures++
                [Console]::Error.WriteLine('delete-items: ' + $_.Exception.Message)
            }
        }
        [System.IO.Directory]::Delete($Path, $false)
        return
    }
    [System.IO.File]::Delete($Path)
}

try {
    $list = Read-PathList $Paths
    $remaining = 0
    foreach ($path in $list) {
        $hostPath = ConvertTo-HostPath $path
        if ($null -eq $hostPath) { continue }
        try {
            Remove-Entry $hostPath
        } catch {
            [Console]::Error.WriteLine('delete-items: ' + $path + ': ' + $_.Exception.Message)
        }
        if ($null -ne (Get-EntryAttributes $hostPath)) {
            $remaining++
            [Console]::Error.WriteLine('delete-items: still present: ' + $path)
        }
    }
    if ($remaining -gt 0) { exit 1 }
    exit 0
} catch {
    [Console]::Error.WriteLine('delete-items: ' + $_.Exception.Message)
    exit 1
}
