// Глобальный модуль демонстрации.
// "Сохранить текущий заказ как..." вызывает OnSaveOrder: строки текущего заказа
// записываются в файл в папке Tmp (папка программы — текущая папка демонстрации).

procedure OnSaveOrder(OrderID: Integer);
var
  D: TDataSet;
  L: TStringList;
  FileName: string;
begin
  D := GetOrderByID(OrderID);
  L := TStringList.Create;
  try
    L.Add('Поставщик;Код;Наименование;Производитель;Количество;Цена');
    while not D.Eof do
    begin
      L.Add(D.FieldByName('DISTRIB').AsString + ';' +
            D.FieldByName('CODE').AsString + ';' +
            D.FieldByName('TRADE_NAME').AsString + ';' +
            D.FieldByName('PRODUCER').AsString + ';' +
            D.FieldByName('QNT').AsString + ';' +
            FormatFloat('0.00', D.FieldByName('PRICE').AsFloat));
      D.Next;
    end;
    FileName := 'Tmp/Заказ_' + FormatDateTime('yyyymmdd_hhnnss', Now) + '.csv';
    L.SaveToFile(FileName);
    ShowMessage(Format('Заказ записан в файл %s, строк: %d', [FileName, L.Count - 1]));
  finally
    L.Free;
  end;
end;

procedure OnAfterLoadInvoice(InvoiceID: Integer);
begin
end;

begin
end.
