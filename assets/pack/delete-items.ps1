# Deletes the listed folders and files. -Paths is one text: a PowerShell array expression of
# single-quoted paths, such as @('C:\a','C:\b''s'). It is read with PowerShell's parser and never
# evaluated; anything but one array of single-quoted string constants (a requirement, a using
# statement, a parameter block, any other expression) deletes nothing and exits with code 2.
# Nothing outside a listed path changes, not even a permission: what an entry is gets decided
# without following it, links (symbolic links, junctions) are removed as links, and the read-only
# flag is cleared only on a real file or folder that is itself being removed (on systems other
# than Windows only on folders, whose entries cannot go otherwise; unlinking a file needs nothing
# of the file).
# Each path is mapped the way Windows reads it: '.' and '..' elements are resolved first, and a
# '..' at the root stays at the root, so no path names anything outside its drive.
# A path that cannot be examined or removed is reported on standard error and the others still go.
# Exit code 0 when nothing listed remains and nothing failed, 1 otherwise.
# Runs on Windows PowerShell 5.1 and on PowerShell 7; on other systems each path is mapped into
# the Wine prefix ($env:WINEPREFIX, else ~/.wine).
param([string]$Paths = '')

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

# The Wine layer shared by the scripts (assets/layer/wine-prefix.ps1); building the pack puts the
# file itself in place of the next line.
. ([System.IO.Path]::Combine($PSScriptRoot, '..', 'layer', 'wine-prefix.ps1'))

function Stop-Refused([string]$Why) {
    [Console]::Error.WriteLine('delete-items: refused: ' + $Why)
    exit 2
}

# The single-quoted constants of an array expression, or a refusal.
function Read-PathList([string]$Text) {
    # Requirements and using statements stand before everything else: the text has to start
    # with the array itself.
    if ($Text -notmatch '^[ \t\r\n]*@\(') { Stop-Refused 'the list must start with @(' }
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    if ($errors.Count -gt 0) { Stop-Refused ('the list does not parse: ' + $errors[0].Message) }
    if ($null -ne $ast.ParamBlock -or $null -ne $ast.BeginBlock -or $null -ne $ast.ProcessBlock -or
        $null -ne $ast.DynamicParamBlock) { Stop-Refused 'the list holds more than one expression' }
    if ($null -ne $ast.ScriptRequirements) { Stop-Refused 'the list holds a requirement' }
    if ($ast.UsingStatements.Count -gt 0) { Stop-Refused 'the list holds a using statement' }
    if ($ast.Attributes.Count -gt 0) { Stop-Refused 'the list holds an attribute' }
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
    $result = [System.Collections.ArrayList]::new()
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

# What a listed path names on this machine (the extended form on Windows, so that depth is no
# limit); $null when it names nothing here. A drive or share root is refused.
function Get-DeletionTarget([string]$Path) {
    $parts = Split-WindowsPath $Path
    if ($null -eq $parts) { return $null }
    if ($parts.Elements.Count -eq 0) { throw 'a drive or share root is never deleted' }
    return ConvertTo-HostPath $Path -Extended
}

# The entry's own attributes (a link's, not its target's); $null when nothing is there.
function Get-EntryAttributes([string]$Path) {
    try {
        return [System.IO.File]::GetAttributes($Path)
    } catch [System.IO.FileNotFoundException], [System.IO.DirectoryNotFoundException] {
        return $null
    }
}

# Clears the read-only flag of a real file or folder that is about to be removed.
function Clear-ReadOnly([string]$Path, [System.IO.FileAttributes]$Attributes) {
    if (($Attributes -band [System.IO.FileAttributes]::ReadOnly) -ne 0) {
        [System.IO.File]::SetAttributes($Path, $Attributes -band (-bnot [System.IO.FileAttributes]::ReadOnly))
    }
}

# The real folders (never a link) at the first level below $Path that holds at least $Count of
# them, going no deeper than $Depth levels; empty when there are fewer at every level. A link found
# on the way is not gone into, and stays for the deletion of its parent.
function Get-FolderShares([string]$Path, [int]$Count, [int]$Depth) {
    $level = @($Path)
    for ($d = 0; $d -lt $Depth; $d++) {
        $next = [System.Collections.Generic.List[string]]::new()
        foreach ($folder in $level) {
            foreach ($child in [System.IO.Directory]::GetDirectories($folder)) {
                $a = [System.IO.File]::GetAttributes($child)
                if (($a -band [System.IO.FileAttributes]::ReparsePoint) -eq 0) { $next.Add($child) }
            }
        }
        if ($next.Count -ge $Count) { return $next.ToArray() }
        if ($next.Count -eq 0) { break }
        $level = $next
    }
    return @()
}

# Deletes the folders in $Folders side by side, on as many threads as the machine has processors,
# each with the platform's recursive deletion; one that fails (an entry in use, read-only or not
# permitted) is left as it is, for the caller to take on. The deletion is a compiled expression,
# .NET's own, since a script block cannot run on the pool's threads; Parallel.For takes it, which
# needs no generic method (their inference differs between PowerShell versions).
function Remove-FoldersSideBySide([string[]]$Folders) {
    $x = [System.Linq.Expressions.Expression]
    $index = $x::Parameter([int], 'index')
    $folder = $x::ArrayIndex($x::Constant($Folders), $index)
    $delete = $x::Call([System.IO.Directory].GetMethod('Delete', [type[]]@([string], [bool])), $folder, $x::Constant($true))
    $body = $x::TryCatch($delete, $x::Catch([System.Exception], $x::Empty()))
    $action = $x::Lambda([System.Action[int]], $body, $index).Compile()
    [void][System.Threading.Tasks.Parallel]::For(0, $Folders.Count, $action)
}

# Deletes one entry without ever following a link out of it.
function Remove-Entry([string]$Path) {
    $attributes = Get-EntryAttributes $Path
    if ($null -eq $attributes) { return }
    $isDirectory = ($attributes -band [System.IO.FileAttributes]::Directory) -ne 0
    if (($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0) {
        # A link: removed as it stands. Its flags describe its target on other systems, so none
        # of them is touched.
        if ($isDirectory -and (Test-OnWindows)) {
            [System.IO.Directory]::Delete($Path, $false) # removes a junction or directory link itself
        } else {
            [System.IO.File]::Delete($Path) # unlink: the target stays
        }
        return
    }
    if ($isDirectory) {
        # First the platform's own recursive deletion, which is many times faster than a walk in
        # script: it removes every link inside as a link and changes no flag or mode. What it
        # refuses (a read-only entry on Windows, a folder without write permission elsewhere, an
        # entry in use) stays where it is, and the walk below takes on what is left, entry by entry.
        # A large folder (a plug-in bundle of thousands of files) is taken apart side by side first:
        # its real folders of the first level that has enough of them, each deleted on its own.
        try {
            $shares = Get-FolderShares $Path 8 4
            if ($shares.Count -gt 0) { Remove-FoldersSideBySide $shares }
            [System.IO.Directory]::Delete($Path, $true)
            return
        } catch {
            if ($null -eq (Get-EntryAttributes $Path)) { return }
        }
        Clear-ReadOnly $Path $attributes
        foreach ($child in @([System.IO.Directory]::GetFileSystemEntries($Path))) {
            try {
                Remove-Entry $child
            } catch {
                [Console]::Error.WriteLine('delete-items: ' + $_.Exception.Message)
            }
        }
        [System.IO.Directory]::Delete($Path, $false)
        return
    }
    if (Test-OnWindows) { Clear-ReadOnly $Path $attributes }
    [System.IO.File]::Delete($Path)
}

try {
    $list = Read-PathList $Paths
} catch {
    [Console]::Error.WriteLine('delete-items: ' + $_.Exception.Message)
    exit 2
}

$failed = 0
foreach ($path in $list) {
    # Each path on its own: one that cannot be examined does not keep the others.
    try {
        $hostPath = Get-DeletionTarget $path
        if ($null -eq $hostPath) { continue }
        try {
            Remove-Entry $hostPath
        } catch {
            [Console]::Error.WriteLine('delete-items: ' + $path + ': ' + $_.Exception.Message)
        }
        if ($null -ne (Get-EntryAttributes $hostPath)) {
            $failed++
            [Console]::Error.WriteLine('delete-items: still present: ' + $path)
        }
    } catch {
        $failed++
        [Console]::Error.WriteLine('delete-items: ' + $path + ': ' + $_.Exception.Message)
    }
}
if ($failed -gt 0) { exit 1 }
exit 0
