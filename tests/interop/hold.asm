; A DOS program that holds C:\ADDRESS.DBF the way Velmor does while it runs:
; open for reading and writing, denying others both (DOS sharing mode), with
; no lock on the host. It creates D:\HELD.TXT once the table is open, then
; waits until D:\RELEASE.TXT appears or about 60 s have passed, and closes
; the table. A failed open creates D:\FAILED.TXT instead.
; Assembled into a .COM file: nasm -f bin -o HOLD.COM hold.asm
bits 16
org 100h

LIMIT equ 1092                   ; timer ticks, 18.2 a second

start:
  mov dx, table
  mov ax, 3D12h                  ; open: read/write (2), deny all (10h)
  int 21h
  jc failed
  mov [handle], ax
  mov dx, held
  call touch
  jc failed
  xor ax, ax
  mov es, ax
  mov ax, [es:046Ch]             ; the BIOS tick count
  mov [since], ax
wait_for_release:
  sti
  hlt
  mov dx, release
  mov ax, 3D00h                  ; open for reading: there yet?
  int 21h
  jnc let_go
  mov ax, [es:046Ch]
  sub ax, [since]
  cmp ax, LIMIT
  jb wait_for_release
let_go:
  mov bx, [handle]
  mov ah, 3Eh                    ; close
  int 21h
  mov ax, 4C00h
  int 21h
failed:
  mov dx, failure
  call touch
  mov ax, 4C01h
  int 21h

touch:                           ; creates the empty file named at DX
  xor cx, cx
  mov ah, 3Ch
  int 21h
  jc .done
  mov bx, ax
  mov ah, 3Eh
  int 21h
.done:
  ret

table   db 'C:\ADDRESS.DBF', 0
held    db 'D:\HELD.TXT', 0
release db 'D:\RELEASE.TXT', 0
failure db 'D:\FAILED.TXT', 0
handle  dw 0
since   dw 0
